#include "worker.h"

#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <sstream>

#include "measure.h"

namespace bench {
namespace {

// A turn or a cut that has not answered in this long has hung; no piece of the bench's work comes near it.
constexpr int kMostAnswerMilliseconds = 10 * 60 * 1000;

}  // namespace

[[nodiscard]] Child StartChild(const std::vector<std::string>& arguments, int answerDescriptor) {
  std::signal(SIGPIPE, SIG_IGN);  // A process that ends early fails a request rather than ending the bench.
  std::array<int, 2> toChild, fromChild;
  Require(pipe(toChild.data()) == 0 && pipe(fromChild.data()) == 0, "make pipes");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], answerDescriptor);
  for (const int end : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
    if (end != STDIN_FILENO && end != answerDescriptor) posix_spawn_file_actions_addclose(&actions, end);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  Child child;
  if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  child.requests = fdopen(toChild[1], "w");
  child.answers = fdopen(fromChild[0], "r");
  return child;
}

// Each request has one line for its answer, so nothing of a later answer waits in the stream's buffer.
[[nodiscard]] std::string ReadAnswer(const Child& child) {
  pollfd answers = {.fd = fileno(child.answers), .events = POLLIN, .revents = 0};
  if (poll(&answers, 1, kMostAnswerMilliseconds) != 1) {
    std::fprintf(stderr, "no answer within %d s; the process is ended\n", kMostAnswerMilliseconds / 1000);
    if (child.pid > 0) kill(child.pid, SIGKILL);
    return {};
  }
  std::array<char, 256> line = {};
  if (!std::fgets(line.data(), line.size(), child.answers)) return {};
  std::string answer = line.data();
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

[[nodiscard]] bool EndChild(Child& child) {
  if (child.requests) std::fclose(child.requests);
  if (child.answers) std::fclose(child.answers);
  child.requests = child.answers = nullptr;
  int status = 0;
  const bool ended = child.pid > 0 && waitpid(child.pid, &status, 0) == child.pid;
  child.pid = -1;
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<double> RunTurn(const std::string& folder, const std::vector<std::string>& turn) {
  static const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<std::string> arguments = {self, kTurnFlag, folder};
  arguments.insert(arguments.end(), turn.begin(), turn.end());
  std::fflush(stdout);
  Child child = StartChild(arguments, kAnswerDescriptor);
  Require(child.pid > 0, "start a turn");
  std::istringstream answer(ReadAnswer(child));
  std::vector<double> numbers;
  for (double number = 0; answer >> number;) numbers.push_back(number);
  Require(EndChild(child) && !numbers.empty(), ("the turn " + turn.front()).c_str());
  return numbers;
}

// The bench holds the turn's standard input open until it has the answer, so a hang-up there means that it ended
// before the signal was set.
void EndWithTheBench() {
  pollfd requests = {.fd = STDIN_FILENO, .events = 0, .revents = 0};
  Require(prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && poll(&requests, 1, 0) == 0, "a bench that waits for the turn");
}

void Answer(const std::vector<double>& numbers) {
  constexpr int kDigits = 17;  // Enough that a number reads back the same.
  std::string line;
  for (const double number : numbers) {
    std::array<char, 32> text = {};
    std::snprintf(text.data(), text.size(), "%.*g ", kDigits, number);
    line += text.data();
  }
  Require(!line.empty(), "answer with a number");
  line.back() = '\n';
  Require(write(kAnswerDescriptor, line.data(), line.size()) == std::ssize(line), "answer");
}

}  // namespace bench
