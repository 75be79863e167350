#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace quorveen::testing {

// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the working directory and the configuration home into a temporary
// directory for the length of a test, and puts both back afterwards.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path work() const { return root() / "work"; }
  std::filesystem::path config_home() const { return root() / "config-home"; }
  // Where the snapshot of a parsed configuration goes.
  std::filesystem::path cache_home() const { return root() / "cache-home"; }
  std::filesystem::path snapshot_file() const { return cache_home() / "quorveen" / "config.snapshot"; }
  std::filesystem::path config_dir() const { return config_home() / "quorveen"; }
  std::filesystem::path config_file() const { return config_dir() / "config.toml"; }
  std::filesystem::path sound_dir() const { return work() / "sound" / ""; }

 private:
  TempDir dir_;
  std::filesystem::path old_working_directory_;
  std::optional<std::string> old_config_home_;
  std::optional<std::string> old_cache_home_;
  std::optional<std::string> old_home_;
};

std::optional<std::string> environment_variable(const char* name);
void set_environment_variable(const char* name, const std::optional<std::string>& value);

std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);

// The names in a directory, to show that a failed save left nothing behind.
std::set<std::string> entries(const std::filesystem::path& directory);

}  // namespace quorveen::testing
