// SPDX-License-Identifier: BSD-2-Clause-Patent
// Instance slots for models of protocols whose members take no This
// pointer (PCD, status code): each live model owns a slot, and the slot's
// own EFIAPI functions find it there, so several models (and boots) can
// live in one process.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/uefi/sim_firmware.h"

namespace sim {

template <typename Model, int N>
class ModelSlots {
 public:
  static constexpr int kCount = N;

  static int Claim(Model *model) {
    std::lock_guard<std::mutex> hold(lock_);
    for (int s = 0; s < N; ++s) {
      if (slots_[s] == nullptr) {
        slots_[s] = model;
        return s;
      }
    }
    throw std::runtime_error("too many protocol models of one kind alive");
  }

  static void Release(int slot) {
    std::lock_guard<std::mutex> hold(lock_);
    slots_[slot] = nullptr;
  }

  static Model &At(int slot, const char *member) {
    Model *model = slots_[slot];
    if (model == nullptr) {
      throw FirmwareViolation(std::string(member) + " called on a protocol model that is gone");
    }
    return *model;
  }

 private:
  static inline Model *slots_[N] = {};
  static inline std::mutex lock_;
};

// Builds an array of Maker<S>::Fill for S in [0, N).
template <template <int> class Maker, typename Fn, size_t... I>
constexpr std::array<Fn, sizeof...(I)> SlotFillers(std::index_sequence<I...>) {
  return {&Maker<static_cast<int>(I)>::Fill...};
}

}  // namespace sim
