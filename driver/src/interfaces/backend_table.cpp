// SPDX-License-Identifier: BSD-2-Clause-Patent
// The back-end table of the transport, in the image's data. C++17 has no
// designated initialisers, so each record is written one field per line, in
// the order BackEnd declares them, with the field's name beside it.
#include "include/ipmi_types.h"
#include "interfaces/backends.h"
#include "interfaces/kcs.h"
#include "interfaces/usb_transport.h"

constexpr BackEnd BackEndTable[] = {
    {
        InterfaceTypeKcs,                  // Type
        KcsInitialize,                     // Init
        KcsSendCommand,                    // Send
        KcsShutdown,                       // Shutdown: its event, context and buffer
        KcsConvertPointers,                // ConvertPointers: context and buffer
        KcsStateView,                      // StateOf
        SilentBmcRule::HardFailedAtLimit,  // SilentBmc
        true,                              // LongMessages
        false,                             // WaitsOnlyWhenSelected
    },
    {
        InterfaceTypeBt,                   // Type
        nullptr,                           // Init
        nullptr,                           // Send
        nullptr,                           // Shutdown
        nullptr,                           // ConvertPointers
        BtStateView,                       // StateOf
        SilentBmcRule::HardFailedAtLimit,  // SilentBmc
        false,                             // LongMessages
        false,                             // WaitsOnlyWhenSelected
    },
    {
        InterfaceTypeSsif,                 // Type
        nullptr,                           // Init
        nullptr,                           // Send
        nullptr,                           // Shutdown
        nullptr,                           // ConvertPointers
        SsifStateView,                     // StateOf
        SilentBmcRule::HardFailedAtLimit,  // SilentBmc
        false,                             // LongMessages
        false,                             // WaitsOnlyWhenSelected
    },
    {
        InterfaceTypeIpmb,               // Type
        IpmbInitialize,                  // Init
        IpmbSendCommand,                 // Send
        nullptr,                         // Shutdown: its state lives in the instance
        nullptr,                         // ConvertPointers: boot services only
        IpmbStateView,                   // StateOf
        SilentBmcRule::StaysSoftFailed,  // SilentBmc
        false,                           // LongMessages
        false,                           // WaitsOnlyWhenSelected
    },
    {
        InterfaceTypeUsb,           // Type
        UsbInitialize,              // Init
        UsbSendCommand,             // Send
        UsbShutdown,                // Shutdown: its context and transfer buffer
        nullptr,                    // ConvertPointers: boot services only
        UsbStateView,               // StateOf
        SilentBmcRule::HardFailed,  // SilentBmc
        true,                       // LongMessages
        true,                       // WaitsOnlyWhenSelected
    },
    {
        InterfaceType7,                    // Type
        nullptr,                           // Init
        nullptr,                           // Send
        nullptr,                           // Shutdown
        nullptr,                           // ConvertPointers
        Type7StateView,                    // StateOf
        SilentBmcRule::HardFailedAtLimit,  // SilentBmc
        false,                             // LongMessages
        false,                             // WaitsOnlyWhenSelected
    },
    {
        InterfaceType8,                    // Type
        nullptr,                           // Init
        nullptr,                           // Send
        nullptr,                           // Shutdown
        nullptr,                           // ConvertPointers
        Type8StateView,                    // StateOf
        SilentBmcRule::HardFailedAtLimit,  // SilentBmc
        false,                             // LongMessages
        false,                             // WaitsOnlyWhenSelected
    },
    {},  // end of the table
};

namespace {

// Types ascend, so the walks meet KCS, IPMB over I2C and USB in that order
// and the start-up scan visits the types as it always has.
constexpr bool TypesAscend() {
  for (const BackEnd *b = BackEndTable; b->Type != 0; ++b) {
    if (b[1].Type != 0 && b[1].Type <= b->Type) return false;
  }
  return true;
}
static_assert(TypesAscend(), "back-end records in ascending interface type");

}  // namespace
