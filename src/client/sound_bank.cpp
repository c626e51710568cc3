#include "client/sound_bank.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace kh::client {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kRate = float(SoundBank::kRate);

// Finds word anywhere in text, ignoring the case of text only: word itself must be given in lower
// case or it cannot match.
bool has(std::string_view text, std::string_view word) {
  auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < word.size() && lower(text[i + j]) == word[j]) ++j;
    if (j == word.size()) return true;
  }
  return false;
}

// White noise from a hash of the sample index and a seed.
float noise(std::uint32_t i, std::uint32_t seed) {
  // Unsigned arithmetic wraps by definition, which makes the hash repeatable.
  std::uint32_t h = i * 0x9E3779B1u ^ seed * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  // Keeps 24 bits and maps them to about -1..1: 0 gives -1, and 0xFFFFFF gives 2 - 1 = 1.
  return float(h & 0xFFFFFF) / float(0x7FFFFF) - 1.0f;
}

// The buffer a generator fills, with the conversion from sample index to seconds. One second is
// 44100 samples; a fractional count is cut off.
struct Synth {
  std::vector<float> out;
  explicit Synth(float seconds) : out(static_cast<std::size_t>(seconds * kRate), 0.0f) {}
  std::size_t n() const { return out.size(); }
  static float t(std::size_t i) { return float(i) / kRate; }
};

// One-pole low-pass state.
struct LowPass {
  float a, y = 0;
  // The share of the gap to the input that is closed per sample. A cutoff of 900 Hz gives 1 -
  // exp(-0.128), about 0.12; a higher cutoff moves it towards 1, where the input passes almost
  // unchanged.
  explicit LowPass(float cutoff) : a(1 - std::exp(-2 * kPi * cutoff / kRate)) {}
  float operator()(float x) { return y += a * (x - y); }
};

// A two-pole resonator, ringing at `freq`.
struct Resonator {
  float b1, b2, y1 = 0, y2 = 0, gain;
  // decay is the time in seconds in which the ringing falls to 1/e, and must be above zero. At
  // 0.02 s that is 882 samples, so r is exp(-1/882), just under 1; staying below 1 is what makes
  // the ringing die out.
  Resonator(float freq, float decay) {
    const float r = std::exp(-1.0f / (decay * kRate));
    b1 = 2 * r * std::cos(2 * kPi * freq / kRate);
    b2 = -r * r;
    gain = 1 - r;
  }
  float operator()(float x) {
    const float y = gain * x + b1 * y1 + b2 * y2;
    // The older output must be shifted before y1 is overwritten, or both would hold the new value.
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Scales the loudest sample to peak. Because of this, the weights inside a generator set only the
// balance of its parts, not the final level. A silent buffer is left alone, which avoids a
// division by zero.
void normalize(std::vector<float>& data, float peak) {
  float max = 0;
  for (float v : data) max = std::max(max, std::fabs(v));
  if (max > 0)
    for (float& v : data) v *= peak / max;
}

Samples footstep(float body, float bright, float decay, std::uint32_t seed) {
  Synth s(0.22f);
  LowPass lp(bright);
  Resonator res(body, decay);
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    // The first 3 ms rise from zero, so the step does not start with a jump; after that the
    // exponential takes over.
    const float env = std::exp(-t * 38) * (t < 0.003f ? t / 0.003f : 1);
    const float x = lp(noise(std::uint32_t(i), seed)) * env;
    // The filtered noise is heard directly and also strikes the resonator, whose ringing at body
    // gives the surface its pitch.
    s.out[i] = x * 0.6f + res(x) * 6;
  }
  normalize(s.out, 0.7f);
  return {std::move(s.out)};
}

Samples creak(float seconds, std::uint32_t seed) {
  Synth s(seconds);
  float phase = 0;
  LowPass lp(2500);
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    // Dividing the index by 400 holds each noise value for about 9 ms, so the pitch wavers in
    // small steps instead of turning into hiss.
    const float sweep = 260 + 220 * std::sin(t * 2.3f) + 40 * noise(std::uint32_t(i / 400), seed);
    // The phase is accumulated because the pitch changes: multiplying the current pitch by t would
    // make the wave jump whenever the pitch moved.
    phase += sweep / kRate;
    // A sawtooth that sticks and slips.
    const float saw = 2 * (phase - std::floor(phase)) - 1;
    const float stick = 0.5f + 0.5f * std::sin(t * 47 + std::sin(t * 13) * 3);
    // Fades in over 1/8 s and out over the last 1/6 s, so both ends are quiet.
    const float env = std::min(1.0f, t * 8) * std::min(1.0f, (seconds - t) * 6);
    s.out[i] = lp(saw * stick) * env;
  }
  normalize(s.out, 0.5f);
  return {std::move(s.out)};
}

Samples thump(float freq, float seconds, float noiseShare, std::uint32_t seed) {
  Synth s(seconds);
  LowPass lp(900);
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    const float env = std::exp(-t * 9);
    // The pitch starts at one and a half times freq and soon settles to freq, which gives the blow
    // its attack.
    const float f = freq * (1 + 0.5f * std::exp(-t * 30));
    s.out[i] = (std::sin(2 * kPi * f * t) * (1 - noiseShare) +
                lp(noise(std::uint32_t(i), seed)) * noiseShare * 3) *
               env;
  }
  normalize(s.out, 0.85f);
  return {std::move(s.out)};
}

Samples slide(float seconds, std::uint32_t seed) {
  Synth s(seconds);
  Resonator a(700, 0.02f), b(1600, 0.015f);
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    // Half a sine that is back at zero after 85% of the length and stays there because of the min.
    // For 0.55 s that is at about 0.47 s, just when the knock begins.
    const float env = std::sin(kPi * std::min(1.0f, t / (seconds * 0.85f)));
    const float grain =
        noise(std::uint32_t(i), seed) * (0.6f + 0.4f * noise(std::uint32_t(i / 300), seed + 1));
    float x = (a(grain) + b(grain)) * env;
    // The stop knock at the end.
    const float k = t - seconds * 0.85f;
    if (k > 0) x += std::sin(2 * kPi * 140 * k) * std::exp(-k * 40) * 0.08f;
    s.out[i] = x;
  }
  normalize(s.out, 0.55f);
  return {std::move(s.out)};
}

Samples chime() {
  Synth s(0.6f);
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    float v = std::sin(2 * kPi * 880 * t) * std::exp(-t * 9);
    // The second note enters 0.09 s after the first, with its own time starting at zero, so its
    // sine also begins at zero.
    if (t > 0.09f) v += std::sin(2 * kPi * 1318.5f * (t - 0.09f)) * std::exp(-(t - 0.09f) * 7);
    s.out[i] = v * std::min(1.0f, t * 400);
  }
  normalize(s.out, 0.5f);
  return {std::move(s.out)};
}

Samples hum() {
  // One second of whole cycles of 50 Hz, so the loop has no seam.
  Synth s(1.0f);
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    float v = 0;
    // Six harmonics from 50 to 300 Hz, weaker by the square of their number apart from a raised
    // second one. Adding h shifts each one's phase, so their peaks do not line up.
    for (int h = 1; h <= 6; ++h)
      v += std::sin(2 * kPi * 50 * float(h) * t + float(h)) / float(h * h) * (h == 2 ? 1.6f : 1.0f);
    // This wobble also has to finish whole cycles within the second (here 4), or the seam would
    // return.
    v *= 0.8f + 0.2f * std::sin(2 * kPi * 4 * t);
    s.out[i] = v;
  }
  normalize(s.out, 0.45f);
  return {std::move(s.out)};
}

Samples heartbeat() {
  Synth s(0.85f);
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    float v = 0;
    for (float beat : {0.0f, 0.22f}) {
      const float k = t - beat;
      // Without this check the decay would grow backwards in time: at t = 0 the second beat has k
      // = -0.22, and exp(4.84) is about 126.
      if (k >= 0)
        v += std::sin(2 * kPi * (55 - k * 40) * k) * std::exp(-k * 22) * (beat > 0 ? 0.7f : 1);
    }
    s.out[i] = v;
  }
  normalize(s.out, 0.8f);
  return {std::move(s.out)};
}

Samples growl(float base, float seconds, float rough, std::uint32_t seed) {
  Synth s(seconds);
  Resonator f1(base * 4, 0.01f), f2(base * 9, 0.008f);
  float phase = 0;
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    // rough acts twice: here it jitters the pitch every 200 samples, and below it adds noise to
    // the pulse.
    const float freq =
        base * (1 + 0.15f * std::sin(t * 7) + rough * 0.2f * noise(std::uint32_t(i / 200), seed));
    phase += freq / kRate;
    // High for 30% of the cycle and low for the rest. The levels nearly cancel on average: 0.3 * 1
    // - 0.7 * 0.4 = 0.02.
    const float pulse = (phase - std::floor(phase)) < 0.3f ? 1.0f : -0.4f;
    const float env = std::min(1.0f, t * 5) * std::min(1.0f, (seconds - t) * 3);
    const float x = pulse + rough * noise(std::uint32_t(i), seed + 7);
    s.out[i] = (f1(x) + f2(x) * 0.7f) * env;
  }
  normalize(s.out, 0.8f);
  return {std::move(s.out)};
}

Samples screech(float seconds, std::uint32_t seed) {
  Synth s(seconds);
  float phase = 0;
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    // Stays between about 600 and 2200 Hz: 1400, plus or minus 600 from the sine and 200 from the
    // noise.
    const float freq = 1400 + 600 * std::sin(t * 11) + 200 * noise(std::uint32_t(i / 100), seed);
    phase += freq / kRate;
    const float env = std::min(1.0f, t * 20) * std::exp(-t * 1.5f);
    // The inner sine bends the phase of the outer one, which adds the harsh overtones a plain sine
    // lacks.
    s.out[i] = std::sin(2 * kPi * phase + 2 * std::sin(2 * kPi * phase * 1.5f)) * env;
  }
  normalize(s.out, 0.5f);
  return {std::move(s.out)};
}

Samples shot(float seconds, float boom, std::uint32_t seed) {
  Synth s(seconds);
  LowPass lp(3000);
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    // Decay rates are divided by the length, so a longer shot is a stretched one: at its end the
    // crack is always down to exp(-30) and the boom to exp(-8).
    const float crack = lp(noise(std::uint32_t(i), seed)) * std::exp(-t * 30 / seconds);
    const float low =
        std::sin(2 * kPi * boom * t * (1 + std::exp(-t * 40))) * std::exp(-t * 8 / seconds);
    s.out[i] = crack * 1.4f + low;
  }
  normalize(s.out, 0.95f);
  return {std::move(s.out)};
}

Samples drone() {
  // Eight seconds of whole cycles, a low minor chord that beats slowly.
  Synth s(8.0f);
  // Each frequency makes a whole number of cycles in eight seconds (440, 523, 660 and 881), so the
  // end joins the start. A changed note must stay a multiple of 0.125 Hz.
  const float freqs[4] = {55.0f, 65.375f, 82.5f, 110.125f};
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    float v = 0;
    for (int k = 0; k < 4; ++k) v += std::sin(2 * kPi * freqs[k] * t) * (k == 0 ? 1.0f : 0.5f);
    v *= 0.7f + 0.3f * std::sin(2 * kPi * t / 8);
    s.out[i] = v;
  }
  normalize(s.out, 0.35f);
  Samples out{std::move(s.out)};
  out.music = true;
  return out;
}

// A bell that rings on and off, two strokes a second.
Samples alarm() {
  Synth s(1.5f);
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    const float stroke = std::fmod(t, 0.5f);
    const float env = std::exp(-stroke * 6) * std::min(1.0f, stroke * 300);
    s.out[i] = (std::sin(2 * kPi * 1046 * t) + 0.6f * std::sin(2 * kPi * 1568 * t) +
                0.3f * std::sin(2 * kPi * 2637 * t)) *
               env;
  }
  normalize(s.out, 0.6f);
  return {std::move(s.out)};
}

// A clock-like tick-tock, a stroke every half second.
Samples ticking() {
  Synth s(1.0f);
  Resonator tick(2500, 0.01f), tock(1700, 0.012f);
  for (std::size_t i = 0; i < s.n(); ++i) {
    const std::size_t half = static_cast<std::size_t>(kRate / 2);
    const float impulse = i % half == 0 ? 1.0f : 0.0f;
    s.out[i] = (i / half) % 2 == 0 ? tick(impulse) : tock(impulse);
  }
  normalize(s.out, 0.45f);
  return {std::move(s.out)};
}

// Two low tones a semitone apart swelling together: something is near.
Samples sting() {
  Synth s(1.6f);
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    const float env = std::min(1.0f, t * 2.5f) * std::exp(-std::max(0.0f, t - 0.8f) * 4);
    s.out[i] = (std::sin(2 * kPi * 98 * t) + std::sin(2 * kPi * 103.8f * t) +
                0.4f * std::sin(2 * kPi * 196 * t)) *
               env;
  }
  normalize(s.out, 0.55f);
  return {std::move(s.out)};
}

// Air cut by an arm: soft noise that swells and falls away.
Samples whoosh(std::uint32_t seed) {
  Synth s(0.35f);
  LowPass lp(1500);
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    s.out[i] = lp(noise(std::uint32_t(i), seed)) * std::sin(kPi * t / 0.35f);
  }
  normalize(s.out, 0.5f);
  return {std::move(s.out)};
}

Samples click() {
  Synth s(0.05f);
  for (std::size_t i = 0; i < s.n(); ++i) {
    const float t = Synth::t(i);
    s.out[i] = std::sin(2 * kPi * 1200 * t) * std::exp(-t * 120);
  }
  normalize(s.out, 0.3f);
  return {std::move(s.out)};
}

}  // namespace

const std::vector<std::string>& SoundBank::soundNames() {
  static const std::vector<std::string> names = {
      "footstep-wood", "footstep-carpet", "footstep-stone", "footstep-metal", "door-open",
      "door-close",    "door-locked",     "drawer",         "pickup",         "hum",
      "heartbeat",     "growl-dedoro",    "growl-zavezid",  "growl-rizov",    "screech",
      "pistol",        "shotgun",         "stone",          "hurt",           "music",
      "alarm",         "ticking",         "danger",         "swing",          "click"};
  return names;
}

std::string SoundBank::soundFor(std::string_view name) {
  if (has(name, "music") || has(name, "theme") || has(name, "ambien")) return "music";
  if (has(name, "tick")) return "ticking";
  if (has(name, "alarm")) return "alarm";
  if (has(name, "danger") || has(name, "warning")) return "danger";
  if (has(name, "swing") || has(name, "whoosh")) return "swing";
  if (has(name, "step") || has(name, "foot")) {
    if (has(name, "carpet") || has(name, "rug")) return "footstep-carpet";
    if (has(name, "stone") || has(name, "tile") || has(name, "concrete")) return "footstep-stone";
    if (has(name, "metal")) return "footstep-metal";
    return "footstep-wood";
  }
  if (has(name, "drawer")) return "drawer";
  if (has(name, "door")) {
    if (has(name, "lock")) return "door-locked";
    if (has(name, "close") || has(name, "slam") || has(name, "shut")) return "door-close";
    return "door-open";
  }
  if (has(name, "pick") || has(name, "collect") || has(name, "coin") || has(name, "key"))
    return "pickup";
  if (has(name, "generator") || has(name, "hum") || has(name, "engine")) return "hum";
  if (has(name, "heart")) return "heartbeat";
  if (has(name, "dedoro")) return "growl-dedoro";
  if (has(name, "zavezid")) return "growl-zavezid";
  if (has(name, "rizov")) return "growl-rizov";
  if (has(name, "scream") || has(name, "screech") || has(name, "attack")) return "screech";
  if (has(name, "enemy") || has(name, "growl") || has(name, "monster")) return "growl-dedoro";
  if (has(name, "shotgun")) return "shotgun";
  if (has(name, "shot") || has(name, "gun") || has(name, "pistol") || has(name, "fire"))
    return "pistol";
  if (has(name, "stone") || has(name, "throw") || has(name, "hit")) return "stone";
  if (has(name, "hurt") || has(name, "death") || has(name, "die")) return "hurt";
  return "click";
}

Samples synthesize(std::string_view sound) {
  if (sound == "footstep-wood") return footstep(170, 1800, 0.05f, 1);
  if (sound == "footstep-carpet") return footstep(110, 600, 0.02f, 2);
  if (sound == "footstep-stone") return footstep(420, 5000, 0.03f, 3);
  if (sound == "footstep-metal") return footstep(900, 7000, 0.15f, 4);
  if (sound == "door-open") return creak(0.9f, 5);
  if (sound == "door-close") return thump(70, 0.5f, 0.5f, 6);
  if (sound == "door-locked") return thump(180, 0.25f, 0.7f, 7);
  if (sound == "drawer") return slide(0.55f, 8);
  if (sound == "pickup") return chime();
  if (sound == "hum") return hum();
  if (sound == "heartbeat") return heartbeat();
  if (sound == "growl-dedoro") return growl(70, 1.4f, 0.6f, 9);
  if (sound == "growl-zavezid") return growl(45, 1.6f, 1.0f, 10);
  if (sound == "growl-rizov") return growl(110, 1.1f, 0.3f, 11);
  if (sound == "screech") return screech(1.0f, 12);
  if (sound == "pistol") return shot(0.35f, 90, 13);
  if (sound == "shotgun") return shot(0.7f, 60, 14);
  if (sound == "stone") return thump(240, 0.2f, 0.6f, 15);
  if (sound == "hurt") return growl(160, 0.5f, 0.8f, 16);
  if (sound == "music") return drone();
  if (sound == "alarm") return alarm();
  if (sound == "ticking") return ticking();
  if (sound == "danger") return sting();
  if (sound == "swing") return whoosh(17);
  return click();
}

std::shared_ptr<const Samples> SoundBank::get(std::string_view clipName) {
  // The cache is keyed by the sound and not the clip name, so "Footstep_Wood" and "step" share one
  // buffer.
  const std::string sound = soundFor(clipName);
  // Held during synthesis too: two threads asking for the same new sound cannot both make it, at
  // the price that other callers wait meanwhile.
  std::lock_guard lock(mutex_);
  auto it = bySound_.find(sound);
  if (it != bySound_.end()) return it->second;
  auto made = std::make_shared<const Samples>(synthesize(sound));
  bySound_.emplace(sound, made);
  return made;
}

}  // namespace kh::client
