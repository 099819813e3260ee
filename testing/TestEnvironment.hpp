// Shared test fixtures: a private temporary directory tree and scoped environment variables.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace riro::testing {

// A fresh directory under the system's temporary directory, removed with everything in it
// when the object goes away.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores it on destruction.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A test whose group containers, notify directory, user defaults and home all live in one
// temporary tree, so tests never touch the user's real directories or each other's
// notifications.
class IsolatedEnvironmentTest : public ::testing::Test {
 protected:
  IsolatedEnvironmentTest();

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path containersRoot() const { return root() / "containers"; }
  std::filesystem::path notifyDirectory() const { return root() / "notify"; }

 private:
  TemporaryDirectory root_;
  ScopedEnvironmentVariable containers_;
  ScopedEnvironmentVariable notify_;
  ScopedEnvironmentVariable defaults_;
  ScopedEnvironmentVariable home_;
};

// Contents of a whole file as text; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// Writes `contents` to `file`, replacing it (plain write: fixtures, not code under test).
void writeFile(const std::filesystem::path& file, std::string_view contents);

}  // namespace riro::testing
