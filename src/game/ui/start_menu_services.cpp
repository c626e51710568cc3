#include "game/ui/start_menu_services.h"

#include "game/core/device_services.h"

namespace kh::game {

MenuServices::MenuServices(engine::World& world, Options options)
    : WorldSystem(world), options_(std::move(options)) {
  if (!options_.launcher) options_.launcher = std::make_shared<device::LoggingLauncher>();
  advertising_ = options_.advertising;
}

// The advertising service posts to the World; it goes before the World does.
MenuServices::~MenuServices() {
  advertising_.reset();
}

void MenuServices::report(std::string line) {
  world().log(engine::Log::Level::Warning, line);
  problems_.push_back(std::move(line));
}

device::FileLocalisationTable& MenuServices::localisationFiles() {
  if (!localisation_) {
    localisation_ = std::make_unique<device::FileLocalisationTable>(
        options_.assetsFolder / "localisation", &DeviceServices::of(world()).saveStore(),
        [this](const device::LocalisationProblem& problem) {
          report("localisation '" + problem.language + "': " + problem.detail +
                 "; English texts apply");
        });
  }
  return *localisation_;
}

device::LocalisationTable& MenuServices::localisation() {
  return localisationFiles();
}

const device::WordFilter& MenuServices::wordFilter() {
  if (!wordFilter_ && options_.assetsFolder.empty())
    wordFilter_ =
        std::make_unique<device::ListWordFilter>(device::ListWordFilter::builtInEnglishWords());
  if (!wordFilter_) {
    wordFilter_ = std::make_unique<device::ListWordFilter>(
        options_.assetsFolder / "wordlists", [this](const device::WordListProblem& problem) {
          report("word list '" + problem.file + "': " + problem.detail);
        });
  }
  return *wordFilter_;
}

device::AdvertisingService& MenuServices::advertising() {
  if (!advertising_ && options_.assetsFolder.empty()) {
    // Without the game's data there is nothing to show; every request says so.
    engine::World& w = world();
    advertising_ = std::make_shared<device::FailingAdvertisingService>(
        "no advertisements are installed",
        [&w](std::function<void()> fn) { w.post(std::move(fn)); });
  }
  if (!advertising_) {
    engine::World& w = world();
    advertising_ = std::make_shared<device::HouseAdvertisingService>(
        options_.assetsFolder / "ads", [&w](std::function<void()> fn) { w.post(std::move(fn)); },
        [this](const device::AdvertisingProblem& problem) {
          report("advertisements '" + problem.file + "': " + problem.detail);
        });
  }
  return *advertising_;
}

device::Openers& MenuServices::openers() {
  if (!openers_)
    openers_ = std::make_unique<device::Openers>(options_.assetsFolder, device::StoreLinks{},
                                                 options_.launcher);
  return *openers_;
}

}  // namespace kh::game
