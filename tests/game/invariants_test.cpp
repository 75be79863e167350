/*
 * Runs check_invariants on hand-made game states and compares its answer with the exact text
 * expected: an empty string for states that must pass, one rule's message for states that break
 * that rule. Each case starts from a newly dealt 3x3 state, which a lambda then edits in place, so
 * no edit leaks into the next case. Within a test the cases share only the FakeWorld, whose random
 * engine moves on with each deal. Because whole strings are compared, rewording a message in the
 * checker means rewording it here too.
 */
#include "game/app_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "game/update.h"
#include "test_environment.h"

namespace quorveen {
namespace {

// The checker stands behind the message storm, the soak test and every
// per-message check: each rule must be seen to fire on a state that breaks it
// and only it, or a checker that always answered "" would pass them all.

AppState fresh_3x3(const testing::FakeWorld& world) {
  UserConfig config;
  config.grid_size = GridSize::Size3x3;
  return make_initial_state("1.0.2", config, world.environment());
}

// Sets the flag and the instant together, because a started game without its instant breaks the
// clock rule. A default instant is enough: what counts is that the optional holds a value, not
// which one.
void start_clock(AppState& state) {
  state.started = true;
  state.started_at = MonotonicInstant{};
}

TEST(CheckInvariants, StatesTheGameCanReachPass) {
  const testing::FakeWorld world;
  struct Case {
    const char* name;
    std::function<void(AppState&)> make;
  };
  const Case cases[] = {
      {"fresh", [](AppState&) {}},
      {"running",
       [](AppState& s) {
         // With 5 due next, 1 to 4 have been pressed; three errors is the highest count that does
         // not yet mean failure.
         start_clock(s);
         s.next_number = 5;
         s.errors = 3;
       }},
      {"completed",
       [](AppState& s) {
         // 10 is 3*3+1, the value next_number reaches once 9 has been pressed, and it has to come
         // together with completed.
         start_clock(s);
         s.next_number = 10;
         s.completed = true;
         s.errors = 2;
       }},
      {"failed",
       [](AppState& s) {
         start_clock(s);
         s.next_number = 4;
         s.errors = 4;
         s.failed = true;
       }},
      {"6x6",
       [&world](AppState& s) {
         // Size and grid have to change as a pair: the nine cells dealt for 3x3 would break the
         // size rule, which wants 36 here.
         s.grid_size = GridSize::Size6x6;
         s.grid = shuffled_grid(GridSize::Size6x6, world.environment());
       }},
  };
  for (const Case& c : cases) {
    AppState state = fresh_3x3(world);
    c.make(state);
    EXPECT_EQ(check_invariants(state), "") << c.name;
  }
}

TEST(CheckInvariants, EachRuleFiresOnAStateThatBreaksOnlyIt) {
  const testing::FakeWorld world;
  const std::string size_rule = "grid does not hold N*N entries";
  const std::string permutation_rule = "grid is not a permutation of 1..N*N";
  const std::string both_rule = "completed and failed are both set";
  const std::string range_rule = "next_number out of 1..N*N+1";
  const std::string end_rule = "next_number is N*N+1 exactly when completed";
  const std::string errors_rule = "errors is 4 exactly when failed, never more";
  const std::string clock_rule = "started without started_at";
  struct Case {
    const char* name;
    std::function<void(AppState&)> breaks;
    // A reference, bound to the rule strings above; they are declared before the table and so
    // outlive it.
    const std::string& rule;
  };
  const Case cases[] = {
      {"a cell missing", [](AppState& s) { s.grid.pop_back(); }, size_rule},
      {"a cell too many", [](AppState& s) { s.grid.push_back(10); }, size_rule},
      {"a 3x3 grid under the 4x4 size", [](AppState& s) { s.grid_size = GridSize::Size4x4; }, size_rule},
      {"a number twice", [](AppState& s) { s.grid[0] = s.grid[1]; }, permutation_rule},
      {"a zero", [](AppState& s) { std::ranges::replace(s.grid, std::uint8_t{1}, std::uint8_t{0}); }, permutation_rule},
      {"a number past N*N", [](AppState& s) { std::ranges::replace(s.grid, std::uint8_t{9}, std::uint8_t{10}); },
       permutation_rule},
      {"completed and failed",
       [](AppState& s) {
         // Each flag comes with the number it needs, 10 with completed and 4 with failed, so that
         // having both flags is the only thing wrong.
         start_clock(s);
         s.next_number = 10;
         s.completed = true;
         s.errors = 4;
         s.failed = true;
       },
       both_rule},
      {"next_number zero", [](AppState& s) { s.next_number = 0; }, range_rule},
      {"next_number past N*N+1",
       [](AppState& s) {
         // 11 is one past the largest value allowed on a 3x3 grid. completed stays false because
         // it belongs to 10 exactly.
         start_clock(s);
         s.next_number = 11;
       },
       range_rule},
      {"completed before the last number",
       [](AppState& s) {
         start_clock(s);
         s.next_number = 9;
         s.completed = true;
       },
       end_rule},
      {"every number pressed but not completed",
       [](AppState& s) {
         start_clock(s);
         s.next_number = 10;
       },
       end_rule},
      {"five errors",
       [](AppState& s) {
         // failed is set so that the count past 4 is the fault, not a missing flag.
         start_clock(s);
         s.errors = 5;
         s.failed = true;
       },
       errors_rule},
      {"four errors but not failed",
       [](AppState& s) {
         start_clock(s);
         s.errors = 4;
       },
       errors_rule},
      {"failed after three errors",
       [](AppState& s) {
         start_clock(s);
         s.errors = 3;
         s.failed = true;
       },
       errors_rule},
      {"started without its instant", [](AppState& s) { s.started = true; }, clock_rule},
  };
  for (const Case& c : cases) {
    AppState state = fresh_3x3(world);
    c.breaks(state);
    EXPECT_EQ(check_invariants(state), c.rule) << c.name;
  }
}

}  // namespace
}  // namespace quorveen
