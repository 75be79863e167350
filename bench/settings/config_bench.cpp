#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "long_history.h"
#include "settings/config_format.h"
#include "settings/config_store.h"
#include "settings/save_tasks.h"

namespace quorveen {
namespace {

UserConfig config_with_scores(std::int64_t count) { return bench::long_history(count); }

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

void read_text_of(benchmark::State& state, const std::string& text) {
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

void read_text(benchmark::State& state) {
  read_text_of(state, write_config_text(config_with_scores(state.range(0))).value());
}

// The same scores as a hand-edited file might hold them: every score on one
// line as an inline table, so the text has no sections to be read in parts.
void read_inline_text(benchmark::State& state) {
  const UserConfig config = config_with_scores(state.range(0));
  UserConfig settings = config;
  for (auto* list : {&settings.scores_3x3, &settings.scores_4x4, &settings.scores_5x5, &settings.scores_6x6}) {
    list->clear();
  }
  std::string text = write_config_text(settings).value();
  for (const auto& [key, list] : {std::pair{"scores_3x3", &config.scores_3x3},
                                  {"scores_4x4", &config.scores_4x4},
                                  {"scores_5x5", &config.scores_5x5},
                                  {"scores_6x6", &config.scores_6x6}}) {
    text.erase(text.find(std::string(key) + " = []\n"), std::string(key).size() + 6);
    text += std::string(key) + " = [\n";
    for (const Score& score : *list) {
      const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(score.time.time_since_epoch());
      text += "  { duration = { secs = " + std::to_string(score.duration.secs) +
              ", nanos = " + std::to_string(score.duration.nanos) +
              " }, time = { secs_since_epoch = " + std::to_string(since_epoch.count() / 1'000'000'000) +
              ", nanos_since_epoch = " + std::to_string(since_epoch.count() % 1'000'000'000) + " } },\n";
    }
    text += "]\n";
  }
  if (read_config_text(text) != config) {
    state.SkipWithError("the inline layout does not read as the same record");
    return;
  }
  read_text_of(state, text);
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

// Points the snapshot cache somewhere for the length of a case.
class CacheHome {
 public:
  explicit CacheHome(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("XDG_CACHE_HOME")) {
      old_ = old;
    }
    ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
  }
  ~CacheHome() {
    if (old_) {
      ::setenv("XDG_CACHE_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

void load_file_of(benchmark::State& state, bool with_snapshot) {
  const TempFile temp;
  // A cache folder below a plain file can never be made: every load parses.
  const auto cache = temp.file().parent_path() / (with_snapshot ? "cache" : "config.toml");
  const CacheHome home(cache);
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

// The text read and parsed, as at a start after the file was edited.
void load_file(benchmark::State& state) { load_file_of(state, false); }

// The text read and hashed, the snapshot read, checked and taken, as at
// every start after the program's own save.
void load_file_with_snapshot(benchmark::State& state) { load_file_of(state, true); }

// A whole run of the save tasks in a home of its own: the configuration,
// the cache and the working folder (where the data folders go) all in a
// fresh temporary folder, put back afterwards.
class SaveHome {
 public:
  SaveHome() : config_(temp_.file().parent_path() / "config"), cache_(temp_.file().parent_path() / "cache") {
    old_directory_ = std::filesystem::current_path();
    std::filesystem::current_path(temp_.file().parent_path());
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  ~SaveHome() {
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::current_path(old_directory_);
  }
  std::filesystem::path config_file() const { return config_ / "quorveen" / "config.toml"; }
  const std::filesystem::path& cache() const { return cache_; }

 private:
  TempFile temp_;
  std::filesystem::path config_;
  std::filesystem::path cache_;
  std::filesystem::path old_directory_;
};

// The save a completion starts, on a file whose text is still the one this
// run last wrote, as it is after every game but when another writer changed
// the file: the file hashed, the record written, its snapshot left.
void completion_save_unchanged_file(benchmark::State& state) {
  const SaveHome home;
  const CacheHome cache(home.cache());
  SaveConfig save{.snapshot = config_with_scores(state.range(0))};
  std::ostringstream report;
  const SaveStreams streams{.report = &report, .diagnostics = &std::cerr};
  const auto first = run_config_save(save, streams);
  if (!first) {
    state.SkipWithError(first.error().message.c_str());
    return;
  }
  save.base = first->seal;
  for (auto _ : state) {
    auto saved = run_config_save(save, streams);
    if (!saved || saved->merged) {
      state.SkipWithError(saved ? "the unchanged file was merged" : saved.error().message.c_str());
      break;
    }
  }
  set_counters(state, std::filesystem::file_size(home.config_file()));
}

// A history of a few weeks, of a year or two, and of a lifetime. Reading may
// use a second thread: Time is wall-clock time, CPU that of every thread.
void history_sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(1'000)->Arg(10'000)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}
void reading(benchmark::internal::Benchmark* bench) {
  history_sizes(bench);
  bench->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK(write_text)->Apply(history_sizes);
BENCHMARK(read_text)->Apply(reading);
BENCHMARK(read_inline_text)->Apply(reading);
BENCHMARK(save_file)->Apply(history_sizes);
BENCHMARK(completion_save_unchanged_file)->Apply(history_sizes);
BENCHMARK(load_file)->Apply(reading);
BENCHMARK(load_file_with_snapshot)->Apply(reading);

}  // namespace
}  // namespace quorveen
