#include "bots/personality.h"

#include "bots/objective_bot.h"
#include "bots/survival.h"

namespace kh::bots {

// The balanced player is the bot as it plays without a personality.
static_assert(BotPersonality{}.alarmRange == Survival::kAlarmRange);
static_assert(BotPersonality{}.closeRange == Survival::kCloseRange);
static_assert(BotPersonality{}.hideWithin == Survival::kHideWithin);
static_assert(BotPersonality{}.leaveHidingAfter == Survival::kLeaveHidingAfter);
static_assert(BotPersonality{}.calmAfter == Survival::kCalmAfter);
static_assert(BotPersonality{}.shootRange == Survival::kShootRange);
static_assert(BotPersonality{}.helpAfter == ObjectiveBot::kHelpAfter);

BotPersonality personalityOf(PersonalityKind kind) {
  BotPersonality p;
  p.kind = kind;
  switch (kind) {
    case PersonalityKind::Balanced:
      break;
    case PersonalityKind::Runner:
      // Eyes on the errands: an enemy counts when it is near, a hiding spot only at hand, and
      // no detour for arms.
      p.alarmRange = 6;
      p.closeRange = 2.5f;
      p.hideWithin = 4;
      p.leaveHidingAfter = 1.5;
      p.calmAfter = 0.8;
      p.shootRange = 8;
      p.armsDetour = 3;
      p.helpAfter = 10;
      break;
    case PersonalityKind::Cautious:
      // Notices a patrol from afar, hides at once, and waits long before coming out.
      p.alarmRange = 12;
      p.closeRange = 7;
      p.hideWithin = 14;
      p.leaveHidingAfter = 8;
      p.calmAfter = 4;
      p.shootRange = 10;
      p.armsDetour = 8;
      p.helpAfter = 30;
      break;
    case PersonalityKind::Fighter:
      // Goes out of its way for arms, meets an enemy before it comes near, hides only when a
      // spot is close; hidden, it is not fighting and waits as long as anyone (out sooner, it
      // met the enemy that had lost it at the hiding spot again and again).
      p.alarmRange = 14;
      p.closeRange = 8;
      p.hideWithin = 5;
      p.leaveHidingAfter = 3;
      p.calmAfter = 2;
      p.shootRange = 20;
      p.armsDetour = 20;
      break;
  }
  return p;
}

std::string_view personalityName(PersonalityKind kind) {
  switch (kind) {
    case PersonalityKind::Balanced:
      return "balanced";
    case PersonalityKind::Runner:
      return "runner";
    case PersonalityKind::Cautious:
      return "cautious";
    case PersonalityKind::Fighter:
      return "fighter";
  }
  return "balanced";
}

std::optional<PersonalityKind> parsePersonality(std::string_view name) {
  for (PersonalityKind kind : {PersonalityKind::Balanced, PersonalityKind::Runner,
                               PersonalityKind::Cautious, PersonalityKind::Fighter})
    if (name == personalityName(kind)) return kind;
  return std::nullopt;
}

bool parsePersonalities(std::string_view text, std::vector<PersonalityKind>& out,
                        std::string& error) {
  std::vector<PersonalityKind> kinds;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view name = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const auto kind = parsePersonality(name);
    if (!kind) {
      error =
          "--personalities wants names from balanced, runner, cautious and fighter, one per "
          "peer and separated by commas, got '" +
          std::string(text) + "'";
      return false;
    }
    kinds.push_back(*kind);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  out = std::move(kinds);
  return true;
}

PersonalityKind personalityFor(std::uint64_t seed, int index) {
  // splitmix64 of the seed and the seat: neighbouring seeds seat unrelated players.
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (static_cast<std::uint64_t>(index) + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  constexpr PersonalityKind kSeats[] = {PersonalityKind::Runner, PersonalityKind::Cautious,
                                        PersonalityKind::Fighter};
  return kSeats[z % 3];
}

}  // namespace kh::bots
