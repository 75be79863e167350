#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "settings/config_format.h"
#include "settings/config_store.h"

namespace quorveen {
namespace {

// A long-played configuration: `count` scores spread over the four sizes.
UserConfig config_with_scores(std::int64_t count) {
  UserConfig config = default_config("/home/player/quorveen/sound/");
  auto lists = {&config.scores_3x3, &config.scores_4x4, &config.scores_5x5, &config.scores_6x6};
  for (std::int64_t i = 0; i < count; ++i) {
    auto* list = *(lists.begin() + i % 4);
    list->push_back(Score{
        .duration = {.secs = static_cast<std::uint64_t>(5 + i % 60),
                     .nanos = static_cast<std::uint32_t>((i * 7'919'993) % 1'000'000'000)},
        .time = WallTime(std::chrono::seconds(1'700'000'000 + i) + std::chrono::nanoseconds(i * 977 % 1'000'000'000)),
    });
  }
  return config;
}

class TempFile {
 public:
  TempFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorveen-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~TempFile() { std::filesystem::remove_all(dir_); }
  std::filesystem::path file() const { return dir_ / "config.toml"; }

 private:
  std::filesystem::path dir_;
};

void set_counters(benchmark::State& state, std::size_t bytes) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void write_text(benchmark::State& state) {
  const UserConfig config = config_with_scores(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = write_config_text(config);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  set_counters(state, bytes);
}

void read_text(benchmark::State& state) {
  const std::string text = write_config_text(config_with_scores(state.range(0))).value();
  for (auto _ : state) {
    auto config = read_config_text(text);
    if (!config) {
      state.SkipWithError(config.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(config);
  }
  set_counters(state, text.size());
}

// The whole save on disk: text, temporary file, flush to the device, rename.
void save_file(benchmark::State& state) {
  const UserConfig config = config_with_scores(state.range(0));
  const TempFile temp;
  for (auto _ : state) {
    auto saved = save_config(config, temp.file());
    if (!saved) {
      state.SkipWithError(saved.error().message.c_str());
      break;
    }
  }
  set_counters(state, std::filesystem::file_size(temp.file()));
}

void load_file(benchmark::State& state) {
  const TempFile temp;
  (void)save_config(config_with_scores(state.range(0)), temp.file());
  for (auto _ : state) {
    auto config = load_config(temp.file(), "/sound/");
    if (!config) {
      state.SkipWithError(config.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(config);
  }
  set_counters(state, std::filesystem::file_size(temp.file()));
}

BENCHMARK(write_text)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(read_text)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(save_file)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(load_file)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorveen
