#pragma once
// A long run of random rounds split into test cases of its own, each running a share of
// the rounds: no single case holds a core for minutes in a sanitizer build on a busy
// machine, and ctest spreads the shares over its jobs. A round that draws from a seed of
// its own is the same whichever share runs it.
namespace vm::test {

struct Share {
  int begin;
  int end;
};

// The rounds of share `index` out of `shares`, together every round of `rounds` once.
constexpr Share share_of(int rounds, int index, int shares) {
  return {rounds * index / shares, rounds * (index + 1) / shares};
}

}  // namespace vm::test
