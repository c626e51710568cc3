#pragma once
// Where rooms live. RelayCore finds and creates rooms only through this interface, so that
// several relay processes can later share one directory.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "relay/room/server_room.h"

namespace kh::relay {

class RoomDirectory {
 public:
  virtual ~RoomDirectory() = default;
  virtual ServerRoom* find(std::string_view name) = 0;
  // nullptr when the name is taken.
  virtual ServerRoom* create(const std::string& name) = 0;
  virtual void remove(std::string_view name) = 0;
  // The first room, in creation order, that is open, visible, not full and passes match.
  virtual ServerRoom* findJoinable(const std::function<bool(const ServerRoom&)>& match) = 0;
  // Open or visibility or size of a room changed; keeps the joinable index right.
  virtual void joinabilityChanged(ServerRoom& room) = 0;
  virtual void forEachVisible(const std::function<void(const ServerRoom&)>& visit) const = 0;
  virtual void forEach(const std::function<void(const ServerRoom&)>& visit) const = 0;
  virtual std::size_t size() const = 0;
};

// One process, rooms in memory.
class LocalRoomDirectory final : public RoomDirectory {
 public:
  ServerRoom* find(std::string_view name) override;
  ServerRoom* create(const std::string& name) override;
  void remove(std::string_view name) override;
  ServerRoom* findJoinable(const std::function<bool(const ServerRoom&)>& match) override;
  void joinabilityChanged(ServerRoom& room) override;
  void forEachVisible(const std::function<void(const ServerRoom&)>& visit) const override;
  void forEach(const std::function<void(const ServerRoom&)>& visit) const override;
  std::size_t size() const override { return rooms_.size(); }

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<ServerRoom>, StringHash, std::equal_to<>> rooms_;
  std::vector<ServerRoom*> visibleOrder_;  // visible and open rooms, oldest first
};

}  // namespace kh::relay
