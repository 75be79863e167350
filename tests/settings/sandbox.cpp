/*
 * Gives tests a throwaway directory tree and small helpers for files and environment variables.
 * TempDir owns the tree; Sandbox moves the process into it and restores the earlier working
 * directory and variables. Those are process-wide, so nested sandboxes must end in reverse order
 * of creation.
 */
#include "sandbox.h"

#include <cstdlib>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace quorveen::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp on Windows: a name that no one has taken, made atomically.
  std::random_device seed;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("quorveen-test-" + std::to_string(seed()));
    // Returns false if the name already exists, which leads to another attempt.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
    }
  }
  if (path_.empty()) {
    throw std::runtime_error("no temporary directory could be made");
  }
#else
  std::string pattern = (fs::temp_directory_path() / "quorveen-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away its own access to the directory, which would block the removal.
  // Errors are ignored because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

Sandbox::Sandbox()
    : old_working_directory_(fs::current_path()),
      old_config_home_(environment_variable("XDG_CONFIG_HOME")),
      old_cache_home_(environment_variable("XDG_CACHE_HOME")),
      old_home_(environment_variable("HOME")) {
  fs::create_directory(work());
  fs::current_path(work());
  set_environment_variable("XDG_CONFIG_HOME", config_home().string());
  set_environment_variable("XDG_CACHE_HOME", cache_home().string());
}

Sandbox::~Sandbox() {
  // Runs before the dir_ member is destroyed, so the process has left the tree when it is removed.
  fs::current_path(old_working_directory_);
  set_environment_variable("XDG_CONFIG_HOME", old_config_home_);
  set_environment_variable("XDG_CACHE_HOME", old_cache_home_);
  // The constructor leaves HOME alone, but tests change it.
  set_environment_variable("HOME", old_home_);
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

void set_environment_variable(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable.
  ::_putenv_s(name, value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + file.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Flushing here exposes a write error that the stream's destructor would swallow.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

// Looks one level deep; the set's sorted order makes results comparable whatever order the file
// system lists.
std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace quorveen::testing
