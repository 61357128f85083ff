// Runs a built program in a directory of the test's own and captures what it
// prints and its exit code.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace xmlkit::testing {

// A fresh directory under the system's temporary folder, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xmlkit-cli-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
  std::string out;
  std::string err;
  int code = -1;  // the exit code, or minus the signal that ended the program
};

// Starts program with args in the directory cwd, stdin from /dev/null (or from
// stdin_path), with SIGINT, SIGTERM and SIGHUP at their default action and the
// "NAME=VALUE" entries of env added to its environment. stdout and stderr go
// to files in capture_dir (stdout to stdout_path instead when given). Returns
// its process id, or -1.
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& capture_dir,
                          const std::string& stdout_path = "",
                          const std::vector<std::string>& env = {},
                          const std::string& stdin_path = "/dev/null") {
  const std::string out_path = stdout_path.empty() ? capture_dir + "/.stdout" : stdout_path;
  const std::string err_path = capture_dir + "/.stderr";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> entries(env);

  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(stdin_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal_number, SIG_DFL);
    for (std::string& entry : entries) ::putenv(entry.data());
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for a program StartProgram started; what it printed (unless its
// stdout went to stdout_path) and how it ended.
inline Outcome FinishProgram(pid_t pid, const std::string& capture_dir,
                             const std::string& stdout_path = "") {
  Outcome outcome;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return outcome;
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  if (stdout_path.empty()) outcome.out = ReadBytes(capture_dir + "/.stdout");
  outcome.err = ReadBytes(capture_dir + "/.stderr");
  return outcome;
}

// Runs program as StartProgram starts it and waits for it.
inline Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& capture_dir,
                          const std::string& stdout_path = "",
                          const std::vector<std::string>& env = {},
                          const std::string& stdin_path = "/dev/null") {
  return FinishProgram(StartProgram(program, args, cwd, capture_dir, stdout_path, env, stdin_path),
                       capture_dir, stdout_path);
}

// The two lines xmlkit prints after a usage error's message: the usage of the
// command (one the tool has, else "" for the tool itself), then the way to help.
inline std::string UsageHint(const std::string& command) {
  if (command == "check")
    return "usage: xmlkit check [OPTIONS] FILE...\ntry 'xmlkit check --help'\n";
  if (command == "format")
    return "usage: xmlkit format [OPTIONS] FILE [-o OUT]\ntry 'xmlkit format --help'\n";
  if (command == "tree") return "usage: xmlkit tree [OPTIONS] FILE\ntry 'xmlkit tree --help'\n";
  if (command == "query")
    return "usage: xmlkit query [OPTIONS] EXPR FILE...\ntry 'xmlkit query --help'\n";
  return "usage: xmlkit COMMAND [OPTIONS]\ntry 'xmlkit --help'\n";
}

}  // namespace xmlkit::testing
