// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * The protocols the IPMI DXE driver installs, for C code that consumes them:
 * IpmiTransport (send IPMI requests to the BMC, at boot and at runtime),
 * BmcSelfTestLog (what the self-test found), BmcSettingsProtocol (the BMC
 * identity and the BMC bytes of "ServerSetup") and IpmiBootOverride (what
 * the BMC's boot flags asked of this boot and what the driver did). Plain
 * C99, x86-64 only.
 *
 * Included after EDK2's Uefi.h (or PiDxe.h), it uses EDK2's own UINT8,
 * UINT16, UINT32, UINT64, EFI_STATUS, EFI_GUID and EFIAPI (after Base.h
 * alone: RETURN_STATUS and GUID); on its own it defines equivalents of its
 * own (stdint.h types, a GUID record of the same layout, the firmware
 * calling convention), under IPMI_DXE_ names so that they meet no other
 * definition. Included after EDK2's processor bindings but before Base.h,
 * it stops with an #error. It cannot see EDK2 headers included after it:
 * include it after them.
 *
 * In every response buffer filled through the transport, byte 0 is the IPMI
 * completion code and the response data follow. Completion codes 0x7F and
 * 0xBF to 0xFF come back as EFI_DEVICE_ERROR with the response reduced to
 * the completion code; every other code with EFI_SUCCESS.
 */
#ifndef IPMI_DXE_PROTOCOLS_H_
#define IPMI_DXE_PROTOCOLS_H_

#if defined(MDE_CPU_IA32) || defined(MDE_CPU_ARM) || defined(MDE_CPU_AARCH64) ||                   \
    defined(MDE_CPU_RISCV64) || defined(MDE_CPU_LOONGARCH64) || defined(MDE_CPU_EBC)
#error "ipmi_dxe_protocols.h: the driver and its protocols are x86-64 only"
#elif defined(MDE_CPU_X64) && defined(EFI_SUCCESS)
/* EDK2 (Uefi.h, PiDxe.h): its base types are already there. */
typedef UINT8 IPMI_DXE_U8;
typedef UINT16 IPMI_DXE_U16;
typedef UINT32 IPMI_DXE_U32;
typedef UINT64 IPMI_DXE_U64;
typedef EFI_STATUS IPMI_DXE_STATUS;
typedef EFI_GUID IPMI_DXE_GUID;
#define IPMI_DXE_EFIAPI EFIAPI
#elif defined(MDE_CPU_X64) && defined(RETURN_SUCCESS)
/* EDK2's Base.h alone: the same types under their Base.h names (EFI_STATUS
 * and EFI_GUID are RETURN_STATUS and GUID there). */
typedef UINT8 IPMI_DXE_U8;
typedef UINT16 IPMI_DXE_U16;
typedef UINT32 IPMI_DXE_U32;
typedef UINT64 IPMI_DXE_U64;
typedef RETURN_STATUS IPMI_DXE_STATUS;
typedef GUID IPMI_DXE_GUID;
#define IPMI_DXE_EFIAPI EFIAPI
#elif defined(MDE_CPU_X64)
/* EDK2's processor bindings without Base.h: the types below would be
 * stdint's, and stdint's 64-bit type is not EDK2's UINT64, so records and
 * function types would differ from the ones of the including driver. */
#error                                                                                             \
    "ipmi_dxe_protocols.h: EDK2's processor bindings without its status type; include Base.h, Uefi.h or PiDxe.h first"
#else
#if !defined(__x86_64__) && !defined(_M_X64)
#error "ipmi_dxe_protocols.h: the driver and its protocols are x86-64 only"
#endif
#include <stdint.h>
typedef uint8_t IPMI_DXE_U8;
typedef uint16_t IPMI_DXE_U16;
typedef uint32_t IPMI_DXE_U32;
typedef uint64_t IPMI_DXE_U64;
typedef uint64_t IPMI_DXE_STATUS; /* EFI_STATUS: high bit set for errors */
typedef struct {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} IPMI_DXE_GUID;
#if defined(EFIAPI)
#define IPMI_DXE_EFIAPI EFIAPI
#elif defined(_MSC_VER) || defined(_WIN64)
#define IPMI_DXE_EFIAPI
#else
/* Every function of a UEFI protocol uses the firmware calling convention. */
#define IPMI_DXE_EFIAPI __attribute__((ms_abi))
#endif
#endif

/* Protocol GUIDs, as initialisers of an EFI_GUID. */
#define IPMI_TRANSPORT_PROTOCOL_GUID                                                               \
  {                                                                                                \
    0x4A1D0E66, 0x5271, 0x4E22, { 0x83, 0xFE, 0x90, 0x92, 0x1B, 0x74, 0x82, 0x13 }                 \
  }
#define BMC_SELF_TEST_LOG_PROTOCOL_GUID                                                            \
  {                                                                                                \
    0x9FE6A332, 0x1A1F, 0x43E3, { 0xBD, 0x25, 0xF7, 0x89, 0x1C, 0x6F, 0xC7, 0x4A }                 \
  }
#define BMC_SETTINGS_PROTOCOL_GUID                                                                 \
  {                                                                                                \
    0xB32CC448, 0xD76A, 0x416D, { 0x8C, 0x9A, 0x35, 0xD5, 0x8C, 0x07, 0xB8, 0x5E }                 \
  }
#define IPMI_BOOT_OVERRIDE_PROTOCOL_GUID                                                           \
  {                                                                                                \
    0x7598F1DF, 0x9FC4, 0x4375, { 0x8B, 0x64, 0x8A, 0x26, 0xB1, 0x8A, 0x45, 0x74 }                 \
  }

/* IpmiTransport.Revision once the driver has started the BMC. */
#define IPMI_TRANSPORT_REVISION 0x101

/* InterfaceType: the system interface a request goes to (SendCommandOnInterface). */
#define IPMI_INTERFACE_TYPE_KCS 1
#define IPMI_INTERFACE_TYPE_BT 3
#define IPMI_INTERFACE_TYPE_SSIF 4
#define IPMI_INTERFACE_TYPE_IPMB 5
#define IPMI_INTERFACE_TYPE_USB 6

/* BmcStatus values (GetBmcStatus, BmcSelfTestLog, BmcInfo). */
#define BMC_STATUS_OK 0
#define BMC_STATUS_SOFT_FAIL 1
#define BMC_STATUS_HARD_FAIL 2
#define BMC_STATUS_UPDATE_MODE 3

/* ---------------------------------------------------------- IpmiTransport */

/* Filled by GetBmcStatus; only the first six bytes are written. */
typedef struct {
  IPMI_DXE_U32 ChannelMediumType; /* 12: system interface */
  IPMI_DXE_U8 SlaveAddress;
  IPMI_DXE_U8 SlaveAddressHigh; /* second address byte, 0 */
  IPMI_DXE_U8 Reserved0[2];
} BmcComAddress;

typedef struct IpmiTransport IpmiTransport;

/**
  Sends one IPMI request to the driver's selected interface, with the
  command-activity pad driven low around it.

  @param[in]      This              The IpmiTransport interface.
  @param[in]      NetFn             Network function of the request.
  @param[in]      Lun               Logical unit number (low two bits).
  @param[in]      Command           Command code.
  @param[in]      RequestData       Request data; may be null when RequestDataSize is 0.
  @param[in]      RequestDataSize   Bytes of request data.
  @param[out]     ResponseData      Receives the completion code, then the response data.
  @param[in, out] ResponseDataSize  The buffer's size on input; the bytes returned, completion
                                    code included, on output (the low 8 bits of the back-end's
                                    32-bit size).

  @retval EFI_SUCCESS            The BMC answered with a completion code that is no failure.
  @retval EFI_INVALID_PARAMETER  This or ResponseDataSize is null (nothing touched); a null buffer
                                 with a nonzero size; IPMB: a response whose checksums fail; USB:
                                 a response size of 0, or the BMC's status 1 or 2.
  @retval EFI_DEVICE_ERROR       A failing completion code (the response is cut to it, size 1), or
                                 the BMC or its carrier answered wrongly.
  @retval EFI_TIMEOUT            A wait for the BMC ran out.
  @retval EFI_ABORTED            KCS: the error exit brought the BMC back to idle; the request is
                                 lost.
  @retval EFI_NO_RESPONSE        KCS, on a board that takes a floating bus (0xFF) for an absent
                                 interface: nothing drives the status register.
  @retval EFI_NOT_READY          The interface is not initialised, was given up after repeated
                                 failures, or (IPMB, USB) boot services are gone.
  @retval EFI_ACCESS_DENIED      A request on the same interface is in progress.
  @retval EFI_BAD_BUFFER_SIZE    KCS: the request or response exceeds a transfer buffer that may
                                 not grow (a BMC without long messages, or after
                                 ExitBootServices); IPMB: more than 248 request bytes.
  @retval EFI_BUFFER_TOO_SMALL   IPMB, USB: the response does not fit; the size says what it needs.
  @retval EFI_OUT_OF_RESOURCES   KCS: the transfer buffer could not be enlarged.
  @retval EFI_NOT_FOUND          IPMB: no I2C master.
  @retval EFI_UNSUPPORTED        No back-end carries the interface type; USB: no USB I/O, or the
                                 BMC's status 3; on a board that withdraws runtime access, every
                                 call from ExitBootServices on.
  @retval Others                 The status of the I2C master or USB I/O for a failed transfer.
**/
typedef IPMI_DXE_STATUS(IPMI_DXE_EFIAPI *IPMI_SEND_COMMAND)(IpmiTransport *This, IPMI_DXE_U8 NetFn,
                                                            IPMI_DXE_U8 Lun, IPMI_DXE_U8 Command,
                                                            IPMI_DXE_U8 *RequestData,
                                                            IPMI_DXE_U8 RequestDataSize,
                                                            IPMI_DXE_U8 *ResponseData,
                                                            IPMI_DXE_U8 *ResponseDataSize);

/**
  Works the BMC status out afresh from a Get Device ID and returns it with
  the BMC's system-interface address.

  @param[in]  This        The IpmiTransport interface.
  @param[out] BmcStatus   Receives BMC_STATUS_OK or BMC_STATUS_UPDATE_MODE; when the BMC does
                          not answer, BMC_STATUS_HARD_FAIL on USB or once KCS, BT, SSIF, type 7
                          or 8 has counted 10 failures, else BMC_STATUS_SOFT_FAIL.
  @param[out] ComAddress  Receives medium type 12 and the BMC's slave address.

  @retval EFI_SUCCESS            Both filled, also when the BMC does not answer.
  @retval EFI_INVALID_PARAMETER  A null argument.
  @retval EFI_UNSUPPORTED        On a board that withdraws runtime access, from ExitBootServices
                                 on; the stored status stays as it was.
**/
typedef IPMI_DXE_STATUS(IPMI_DXE_EFIAPI *IPMI_GET_BMC_STATUS)(IpmiTransport *This,
                                                              IPMI_DXE_U32 *BmcStatus,
                                                              BmcComAddress *ComAddress);

/**
  As IPMI_SEND_COMMAND, to a given interface, with 32-bit sizes and the
  completion code also returned apart.

  @param[in]      InterfaceType     IPMI_INTERFACE_TYPE_*; 0 for the selected one.
  @param[in, out] ResponseDataSize  The buffer's size on input; the bytes returned, completion
                                    code included, on output.
  @param[out]     CompletionCode    Receives the completion code when the BMC answered; may be
                                    null.

  The other parameters are those of IPMI_SEND_COMMAND.

  @retval EFI_UNSUPPORTED        Also for a type of 9 or more (compared as a signed number), and
                                 for types other than KCS and USB a request or response size above
                                 255; the pad is then not touched.
  @retval EFI_BAD_BUFFER_SIZE    Also, KCS and USB: a size too large for a 32-bit transfer length.
  @retval Others                 As IPMI_SEND_COMMAND.
**/
typedef IPMI_DXE_STATUS(IPMI_DXE_EFIAPI *IPMI_SEND_COMMAND_ON_INTERFACE)(
    IpmiTransport *This, IPMI_DXE_U8 NetFn, IPMI_DXE_U8 Lun, IPMI_DXE_U8 Command,
    IPMI_DXE_U8 *RequestData, IPMI_DXE_U32 RequestDataSize, IPMI_DXE_U8 *ResponseData,
    IPMI_DXE_U32 *ResponseDataSize, IPMI_DXE_U8 *CompletionCode, IPMI_DXE_U32 InterfaceType);

struct IpmiTransport {
  IPMI_DXE_U64 Revision; /* IPMI_TRANSPORT_REVISION once the BMC is started */
  IPMI_SEND_COMMAND SendCommand;
  IPMI_GET_BMC_STATUS GetBmcStatus;
  IPMI_SEND_COMMAND_ON_INTERFACE SendCommandOnInterface;
};

/* --------------------------------------------------------- BmcSelfTestLog */

#define BMC_SELF_TEST_LOG_MAX_CODES 20

/* The protocol's interface is this 112-byte record. */
typedef struct {
  IPMI_DXE_U32 SelfTestCodesCount;                         /* 0 to 20 */
  IPMI_DXE_U32 SelfTestCodes[BMC_SELF_TEST_LOG_MAX_CODES]; /* PI status codes, as reported */
  IPMI_DXE_U8 Reserved0[4];
  IPMI_DXE_U8 DeviceIdValid;        /* 1: DeviceIdResponse holds Get Device ID */
  IPMI_DXE_U8 DeviceIdResponse[16]; /* completion code, then the 15 data bytes */
  IPMI_DXE_U8 Reserved1[3];
  IPMI_DXE_U32 BmcStatus; /* BMC_STATUS_* when the record was written */
} BmcSelfTestLog;

/* ---------------------------------------------------- BmcSettingsProtocol */

typedef struct {
  IPMI_DXE_U8 DeviceId;
  IPMI_DXE_U8 DeviceRevision;
  IPMI_DXE_U8 FirmwareMajorRevision;
  IPMI_DXE_U8 FirmwareMinorRevision;
  IPMI_DXE_U8 IpmiVersion;
  IPMI_DXE_U8 InterfaceType;
  IPMI_DXE_U8 Reserved0[2];
  IPMI_DXE_U32 BmcStatus;
} BmcInfo;

/* Each group is switch, option, value here; "ServerSetup" holds switch,
 * value, option (offsets 543 to 548). */
typedef struct {
  IPMI_DXE_U8 BmcSupport;
  IPMI_DXE_U8 Group1Enable;
  IPMI_DXE_U8 Group1Option;
  IPMI_DXE_U8 Group1Value;
  IPMI_DXE_U8 Group2Enable;
  IPMI_DXE_U8 Group2Option;
  IPMI_DXE_U8 Group2Value;
} BmcSettings;

/**
  Fills the BMC identity from the BmcSelfTestLog and the selected interface.

  @param[in, out] Info  DeviceId to IpmiVersion are filled only when the log holds a valid
                        Get Device ID response, else left as they were; InterfaceType and
                        BmcStatus always.

  @retval EFI_SUCCESS            Filled.
  @retval EFI_INVALID_PARAMETER  Info is null.
  @retval EFI_NOT_READY          The driver has no instance; Info untouched.
  @retval EFI_UNSUPPORTED        Called from ExitBootServices on; nothing touched.
  @retval Others                 Locating the log failed (EFI_NOT_FOUND also for a null
                                 interface); Info untouched.
**/
typedef IPMI_DXE_STATUS(IPMI_DXE_EFIAPI *BMC_GET_INFO)(BmcInfo *Info);

/**
  Reads the seven BMC bytes of "ServerSetup" into the record.

  @param[out] Settings  Receives the seven bytes.

  @retval EFI_SUCCESS            Filled.
  @retval EFI_INVALID_PARAMETER  Settings is null.
  @retval EFI_BAD_BUFFER_SIZE    The variable is too short to hold the seven bytes; Settings
                                 untouched.
  @retval EFI_UNSUPPORTED        Called from ExitBootServices on; nothing touched.
  @retval Others                 GetVariable failed (Settings untouched), or CalculateCrc32
                                 failed (Settings filled).
**/
typedef IPMI_DXE_STATUS(IPMI_DXE_EFIAPI *BMC_GET_SETTINGS)(BmcSettings *Settings);

/**
  Writes the seven bytes into "ServerSetup" when the variable, read now, holds
  other values in any of them; its other bytes, attributes and size stay as read.

  @param[in] Settings  BmcSupport and the Enable bytes 0 or 1, the Option bytes 0 to 3, the
                       Value bytes 1 to 30.

  @retval EFI_SUCCESS            Written, or the variable already holds the record (no write).
  @retval EFI_INVALID_PARAMETER  Settings is null or a byte is outside its values; nothing read
                                 or written.
  @retval EFI_BAD_BUFFER_SIZE    The variable is too short to hold the seven bytes; no write.
  @retval EFI_DEVICE_ERROR       GetVariable reported no attributes, with which the write-back
                                 would delete the variable; no write.
  @retval EFI_UNSUPPORTED        Called from ExitBootServices on; nothing touched.
  @retval Others                 GetVariable or SetVariable failed.
**/
typedef IPMI_DXE_STATUS(IPMI_DXE_EFIAPI *BMC_SET_SETTINGS)(BmcSettings *Settings);

/* Boot time only: after ExitBootServices the operations return EFI_UNSUPPORTED. */
typedef struct {
  IPMI_DXE_U64 Reserved0; /* 0 */
  BMC_GET_INFO GetBmcInfo;
  BMC_GET_SETTINGS GetBmcSettings;
  BMC_SET_SETTINGS SetBmcSettings;
} BmcSettingsProtocol;

/* ------------------------------------------------------- IpmiBootOverride */

/* Installed on the driver's handle once per boot by a board that honours the
 * BMC's boot-device request, when the BMC answered the boot flags. The
 * driver sets BootNext or OsIndications during DXE dispatch, before the boot
 * manager reads them; a platform boot manager that chooses the boot itself
 * acts on Flags instead. A read-only record. */
#define IPMI_BOOT_OVERRIDE_REVISION 0x00010000

/* Action: what the driver did. */
#define IPMI_BOOT_OVERRIDE_ACTION_NONE 0
#define IPMI_BOOT_OVERRIDE_ACTION_BOOT_NEXT 1      /* BootNext = the record's BootNext */
#define IPMI_BOOT_OVERRIDE_ACTION_OS_INDICATIONS 2 /* BOOT_TO_FW_UI set in OsIndications */

/* Reason: why it did nothing (0 when it acted). */
#define IPMI_BOOT_OVERRIDE_REASON_HONOURED 0
#define IPMI_BOOT_OVERRIDE_REASON_NOT_VALID 1          /* the flags' valid bit is clear */
#define IPMI_BOOT_OVERRIDE_REASON_NO_OVERRIDE 2        /* device selector 0 */
#define IPMI_BOOT_OVERRIDE_REASON_CMOS_CLEAR_FIRST 3   /* a CMOS-clear reset comes first */
#define IPMI_BOOT_OVERRIDE_REASON_NO_UEFI_EQUIVALENT 4 /* safe mode, diagnostic partition */
#define IPMI_BOOT_OVERRIDE_REASON_RESERVED_SELECTOR 5  /* selector 0xA, 0xC to 0xE */
#define IPMI_BOOT_OVERRIDE_REASON_NO_MATCHING_OPTION 6 /* no Boot#### of that class/instance */
#define IPMI_BOOT_OVERRIDE_REASON_SETUP_NOT_OFFERED 7  /* OsIndicationsSupported lacks it */
#define IPMI_BOOT_OVERRIDE_REASON_VARIABLE_FAILED 8    /* BootNext/OsIndications not written */
#define IPMI_BOOT_OVERRIDE_REASON_WRITE_BACK_REFUSED 9 /* (SEL entries only) */

/* WriteBack bits: what the BMC was told. */
#define IPMI_BOOT_OVERRIDE_FLAGS_CLEARED 0x01          /* parameter 5 back, valid bit clear */
#define IPMI_BOOT_OVERRIDE_BIOS_POST_ACKNOWLEDGED 0x02 /* parameter 4: BIOS/POST handled */
#define IPMI_BOOT_OVERRIDE_WRITE_REFUSED 0x04          /* a write failed; not repeated */

typedef struct {
  IPMI_DXE_U32 Revision;  /* IPMI_BOOT_OVERRIDE_REVISION */
  IPMI_DXE_U8 Flags[5];   /* boot flags data bytes 1 to 5 as the BMC held them */
  IPMI_DXE_U8 Selector;   /* data byte 2 bits 5:2 */
  IPMI_DXE_U8 Instance;   /* data byte 5 bits 4:0 */
  IPMI_DXE_U8 Persistent; /* 1: every boot; 0: this boot only */
  IPMI_DXE_U8 Efi;        /* 1: boot type EFI; 0: legacy (honoured as UEFI) */
  IPMI_DXE_U8 Action;     /* IPMI_BOOT_OVERRIDE_ACTION_* */
  IPMI_DXE_U8 Reason;     /* IPMI_BOOT_OVERRIDE_REASON_* */
  IPMI_DXE_U8 WriteBack;  /* IPMI_BOOT_OVERRIDE_* bits */
  IPMI_DXE_U16 BootNext;  /* the Boot#### set, with IPMI_BOOT_OVERRIDE_ACTION_BOOT_NEXT */
  IPMI_DXE_U8 Reserved[2];
} IpmiBootOverride;

/* The layouts the driver fixes; a compiler that lays them out otherwise
 * stops here (an array of negative size). */
typedef char IpmiDxeLayoutCheck[(sizeof(BmcComAddress) == 8 && sizeof(IpmiTransport) == 32 &&
                                 sizeof(BmcSelfTestLog) == 112 && sizeof(BmcInfo) == 12 &&
                                 sizeof(BmcSettings) == 7 && sizeof(BmcSettingsProtocol) == 32 &&
                                 sizeof(IpmiBootOverride) == 20 && sizeof(IPMI_DXE_GUID) == 16)
                                    ? 1
                                    : -1];

#endif /* IPMI_DXE_PROTOCOLS_H_ */
