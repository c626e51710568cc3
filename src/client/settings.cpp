/*
 * Moves the player's settings between the save store and a ClientSettings object. Loading starts
 * from an object that already holds the defaults and overwrites a field only once its stored value
 * passes a check, so a bad value costs just that setting and a line in the notes. Sensitivity is
 * read and written without kFile, under the game's key, so load and save must keep agreeing on
 * where each value lives.
 */
#include "client/settings.h"

#include <cmath>

#include "game/core/saved_data.h"

namespace kh::client {
namespace {

constexpr int kMinSize = 320, kMaxSize = 16384;

// Checks the form only, not whether such a language exists: "pt-BR" passes, "en_US" fails on the
// underscore.
bool validLanguage(const std::string& code) {
  if (code.size() < 2 || code.size() > 8) return false;
  for (char c : code)
    if (!((c >= 'a' && c <= 'z') || c == '-' || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

}  // namespace

ClientSettings ClientSettings::load(device::SaveStore& store, std::vector<std::string>& notes) {
  // Remembers where the store's problem list ends, so that the loop at the end reports only what
  // the reads below add.
  const std::size_t problemsBefore = store.problems().size();
  ClientSettings s;
  const ClientSettings defaults;
  auto unit = [&](const char* key, float fallback, float& into) {
    if (!store.keyExists(key, kFile)) return;
    // NAN cannot pass isfinite, so a read that falls back is noted instead of being taken for a
    // stored value.
    const float value = store.loadFloat(key, NAN, kFile);
    if (std::isfinite(value) && value >= 0 && value <= 1) {
      into = value;
      return;
    }
    notes.push_back(std::string("setting ") + key + " is not a value from 0 to 1; using " +
                    std::to_string(fallback));
  };
  unit("MasterVolume", defaults.masterVolume, s.masterVolume);
  unit("MusicVolume", defaults.musicVolume, s.musicVolume);
  unit("EffectsVolume", defaults.effectsVolume, s.effectsVolume);

  const auto sens = game::save_keys::SensVal;
  if (store.keyExists(sens)) {
    const float value = store.loadFloat(sens, NAN);
    if (std::isfinite(value) && value >= 0 && value <= 1)
      s.sensitivity = value;
    else
      notes.push_back("setting SensVal is not a value from 0 to 1; using the default");
  }
  if (store.keyExists("FullScreen", kFile)) {
    // A bool stored as anything else reads as the fallback twice over.
    const bool a = store.loadBool("FullScreen", false, kFile);
    const bool b = store.loadBool("FullScreen", true, kFile);
    if (a == b)
      s.fullScreen = a;
    else
      notes.push_back("setting FullScreen is not true or false; using windowed");
  }
  // The two sizes stand or fall together: if only Width is stored, Height reads as -1, fails the
  // range check, and both keep their defaults.
  if (store.keyExists("Width", kFile) || store.keyExists("Height", kFile)) {
    const int w = store.loadInt("Width", -1, kFile), h = store.loadInt("Height", -1, kFile);
    if (w >= kMinSize && w <= kMaxSize && h >= kMinSize && h <= kMaxSize) {
      s.width = w;
      s.height = h;
    } else {
      notes.push_back("setting Width x Height " + std::to_string(w) + " x " + std::to_string(h) +
                      " is no window size; using 1280 x 720");
    }
  }
  if (store.keyExists("Language", kFile)) {
    const std::string code = store.loadString("Language", "", kFile);
    if (validLanguage(code))
      s.language = code;
    else
      notes.push_back("setting Language '" + code + "' is no language code; using en");
  }
  for (std::size_t i = problemsBefore; i < store.problems().size(); ++i) {
    const auto& problem = store.problems()[i];
    if (problem.file == kFile || problem.file.empty())
      notes.push_back("settings file " +
                      (problem.file.empty() ? std::string("(default)") : problem.file) + ": " +
                      problem.detail + "; the settings it lost are back to their defaults");
  }
  return s;
}

bool ClientSettings::save(device::SaveStore& store) const {
  // Each save call stands to the left of &&, so one failed write does not stop the later ones from
  // being tried.
  bool ok = store.saveFloat("MasterVolume", masterVolume, kFile);
  ok = store.saveFloat("MusicVolume", musicVolume, kFile) && ok;
  ok = store.saveFloat("EffectsVolume", effectsVolume, kFile) && ok;
  ok = store.saveFloat(game::save_keys::SensVal, sensitivity) && ok;
  ok = store.saveBool("FullScreen", fullScreen, kFile) && ok;
  ok = store.saveInt("Width", width, kFile) && ok;
  ok = store.saveInt("Height", height, kFile) && ok;
  ok = store.saveString("Language", language, kFile) && ok;
  return ok;
}

}  // namespace kh::client
