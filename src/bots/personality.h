#pragma once
// How a bot weighs danger against the errands, as different people play: a runner who goes for
// the objectives and looks at an enemy only when it is close, a cautious player who notices
// early, hides at once and stays hidden, and a fighter who stands and stuns or shoots. The
// balanced player is the bot's own default: its values are those of Survival's and
// ObjectiveBot's constants (personality.cpp checks that they agree), and the detour for arms.
//
// A personality only changes how far the bot looks and how long it waits; it acts through the
// same controls whichever it is. The one a peer gets in a league is a pure function of the match
// seed and the peer's index, so the same seed always seats the same players.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh::bots {

enum class PersonalityKind : std::uint8_t { Balanced, Runner, Cautious, Fighter };

struct BotPersonality {
  PersonalityKind kind = PersonalityKind::Balanced;
  // An enemy that chases the player is a threat this near; one that does not, this near.
  float alarmRange = 8;
  float closeRange = 4;
  // A hiding spot is worth going to within this walk.
  float hideWithin = 9;
  // Hidden, it leaves once nothing has threatened for this long.
  double leaveHidingAfter = 3;
  // With no threat this long it goes back to the errands.
  double calmAfter = 1.5;
  // A loaded firearm is fired at an enemy in view this near.
  float shootRange = 12;
  // Firearms and ammunition lying this near the way are fetched.
  float armsDetour = 10;
  // Without an errand of its own this long, it takes the others'.
  double helpAfter = 20;
};

BotPersonality personalityOf(PersonalityKind kind);
std::string_view personalityName(PersonalityKind kind);
// "balanced", "runner", "cautious" or "fighter"; none for anything else.
std::optional<PersonalityKind> parsePersonality(std::string_view name);
// "runner,cautious,...": one name per peer. False with the reason for a name that is none of them.
bool parsePersonalities(std::string_view text, std::vector<PersonalityKind>& out,
                        std::string& error);

// The personality of peer `index` in the match of `seed`: a runner, a cautious player or a
// fighter, the same for the same seed and index.
PersonalityKind personalityFor(std::uint64_t seed, int index);

}  // namespace kh::bots
