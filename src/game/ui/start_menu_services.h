#pragma once
// The device services the menus, the tutorial and the advertisements use, one set per World:
// the localisation table, the bad-word filter, the advertising service and the openers of the
// share sheet, store page and shipped documents. Each is made on first use from the data folder
// (assets/) given when the system is added; a missing or broken data file is reported (a warning
// in the World's log, kept in problems()) and the service falls back to its built-ins or, for
// advertisements, to failing every request, which never holds up play.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/advertising.h"
#include "device/localisation_table.h"
#include "device/openers.h"
#include "device/word_filter.h"
#include "engine/core/world.h"

namespace kh::game {

class MenuServices final : public engine::WorldSystem {
 public:
  struct Options {
    // The game's data folder (localisation/, wordlists/, ads/, documents/ inside). Empty: no
    // files, so English built-ins, built-in words and no advertisements.
    std::filesystem::path assetsFolder;
    // What opens addresses and documents; a launcher that only logs when null (headless).
    std::shared_ptr<device::Launcher> launcher;
    // Stands in for the house advertisements when given (tests of the failure paths).
    std::shared_ptr<device::AdvertisingService> advertising;
  };

  explicit MenuServices(engine::World& world, Options options = {});
  ~MenuServices() override;

  // The World's services; made with default options when none were added.
  static MenuServices& of(engine::World& world) { return world.requireSystem<MenuServices>(); }

  device::LocalisationTable& localisation();
  // The same table with its language switch.
  device::FileLocalisationTable& localisationFiles();
  const device::WordFilter& wordFilter();
  device::AdvertisingService& advertising();
  device::Openers& openers();

  // The localised text of a term.
  std::string text(std::string_view term) { return localisation().text(term); }

  // Every data-file problem reported so far, one line each.
  const std::vector<std::string>& problems() const { return problems_; }
  const std::filesystem::path& assetsFolder() const { return options_.assetsFolder; }

 private:
  void report(std::string line);

  Options options_;
  std::unique_ptr<device::FileLocalisationTable> localisation_;
  std::unique_ptr<device::ListWordFilter> wordFilter_;
  std::shared_ptr<device::AdvertisingService> advertising_;
  std::unique_ptr<device::Openers> openers_;
  std::vector<std::string> problems_;
};

}  // namespace kh::game
