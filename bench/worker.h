// Processes that the bench starts: its own turns, and the node process of the Rust jieba.
//
// Each timed turn of a comparison runs in a process of its own, the bench started again with the turn's name, so that
// where one side's memory lands never depends on the other's: the process opens what the turn reads, warms it, times
// its work and answers with its numbers on one line through a pipe, then ends.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// The first argument of a bench started as a turn.
constexpr const char* kTurnFlag = "--turn";
// A turn writes its answer here, so that what it prints still goes to the bench's own output.
constexpr int kAnswerDescriptor = 3;

// A process whose standard input reads `requests` and whose answer descriptor writes `answers`.
struct Child {
  int pid = -1;
  FILE* requests = nullptr;
  FILE* answers = nullptr;
};

// Starts arguments[0], found on the PATH unless it holds a slash; pid stays -1 when it cannot be started.
[[nodiscard]] Child StartChild(const std::vector<std::string>& arguments, int answerDescriptor);
// A line from the process, without its end; empty when it has ended, or when it has hung, and then it is killed.
[[nodiscard]] std::string ReadAnswer(const Child& child);
// Closes its requests, which ends a process that reads them, and its answers, and waits for it; returns whether it
// ended with status 0.
[[nodiscard]] bool EndChild(Child& child);

// Runs `bench --turn FOLDER NAME ARGUMENTS...` and returns the numbers that it answered; a turn that fails ends the
// bench.
std::vector<double> RunTurn(const std::string& folder, const std::vector<std::string>& turn);
// In a turn's process, first: the process is killed when the bench ends, so that a killed bench leaves no turn behind.
void EndWithTheBench();
// In a turn's process: the answer.
void Answer(const std::vector<double>& numbers);

}  // namespace bench
