// The Po* export layer shared by every port plug-in. Each function checks the port
// handle (2 when null), calls one operation of the family port object behind it and folds
// the operation's result (non-zero success, 0 failure) into 0 or 1. The family object and
// the link set-up come from the plug-in's own source (PortFamilyCreate & co).
#include "Ports.h"

#include <memory>

#include "CamPort.h"
#include "WTrace.h"

namespace {

// These values run opposite to the port object's convention, where non-zero means success. Some
// functions return numbers outside this set: PoOpen the stored error, PoReadFlashMemoryBlocks 5001
// and 5002, and the two image functions the port's own code.
constexpr uint32_t kOk = 0;
// Also the answer when no family object could be created for a call without a handle.
constexpr uint32_t kFailed = 1;
// Returned before the object is touched, so a caller's output variables keep their old values.
constexpr uint32_t kNullHandle = 2;

// The void pointer must hold exactly the CCamPort pointer that PoOpen stored, because the cast
// back neither checks nor adjusts it. A pointer to a derived class passed through void* could land
// at the wrong offset.
inline CCamPort* Port(void* h) { return static_cast<CCamPort*>(h); }
// Any non-zero value counts as success, so Fold(1) and Fold(129) both give 0. It suits only
// methods that report failure as 0; Lock, ReadImage and ReadFlashMemoryBlocks use other
// conventions and must bypass it.
inline uint32_t Fold(int result) { return result ? kOk : kFailed; }

// A family object that lives for one call without a handle.
std::unique_ptr<CCamPort> TemporaryPort() { return std::unique_ptr<CCamPort>(PortFamilyCreate()); }

}  // namespace

// Every function below that takes a handle starts with this check.
#define PO_HANDLE(h) \
  if (!(h)) return kNullHandle

extern "C" {

// Needs no handle and reports 0 whatever the family's set-up does, so a 0 here does not prove that
// the link works.
uint32_t PoLinkInit(uint32_t adapterIp, uint32_t cmdPort, const char* folder) {
  PortFamilyLinkInit(adapterIp, cmdPort, folder);
  return kOk;
}

uint32_t PoLinkDeinit() {
  PortFamilyLinkDeinit();
  return kOk;
}

// The temporary object lives until the end of the if statement, which covers the whole Enumerate
// call. If none could be created the result is still 0 and nothing is written, so a caller should
// set *count before the call.
uint32_t PoEnumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known) {
  if (auto port = TemporaryPort()) port->Enumerate(items, count, known);
  return kOk;
}

// On success ownership of the new object passes to the caller, who gives it back through PoClose.
// On failure *handle is left as it was, so it must not be read unless the result is 0.
uint32_t PoOpen(_ZR_ENUMITEMEX* item, void** handle) {
  if (!handle) return kFailed;
  std::unique_ptr<CCamPort> port(PortFamilyCreate());
  if (!port) return kFailed;
  // Open follows the non-zero success rule. release() empties the unique_ptr, so the return below
  // does not destroy the object the caller now holds.
  if (port->Open(item)) {
    *handle = port.release();
    return kOk;
  }
  // The object does not survive a failed open; its destructor releases what Open acquired.
  const uint32_t error = port->StoredErrorCode();
  // The error is copied out while the object still exists, since the unique_ptr deletes it on
  // return. A stored 0 becomes 1, so that a failed open never looks like success; a stored 2007 is
  // returned as 2007.
  return error ? error : kFailed;
}

// Ends the ownership that PoOpen handed out. The handle dangles afterwards and must not be passed
// to any function again, this one included; the null check cannot detect a handle that was already
// closed.
uint32_t PoClose(void* h) {
  PO_HANDLE(h);
  Port(h)->Close();
  // Deletes through the base class pointer, so a family class is torn down completely only while
  // CCamPort's destructor is virtual. Close runs first, when the object is still whole.
  delete Port(h);
  return kOk;
}

uint32_t PoResetErrorCode(void* h) {
  PO_HANDLE(h);
  Port(h)->ResetErrorCode();
  return kOk;
}

// The error code travels only through the pointer; the function result is 0 even when the code is
// not. GetErrorCode is called for a null pointer too, and its value is then dropped.
uint32_t PoGetErrorCode(void* h, uint32_t* code) {
  PO_HANDLE(h);
  const uint32_t value = Port(h)->GetErrorCode();
  if (code) *code = value;
  return kOk;
}

// Lock reports success as 0, the reverse of most port methods, so Fold would swap the outcomes.
// The raw result is stored on failure too: a Lock result of 5 puts 5 in *waitResult and returns 1.
uint32_t PoLock(void* h, uint32_t timeoutMs, uint32_t* waitResult) {
  PO_HANDLE(h);
  const int result = Port(h)->Lock(timeoutMs);
  if (waitResult) *waitResult = static_cast<uint32_t>(result);
  return result == 0 ? kOk : kFailed;
}

uint32_t PoUnlock(void* h) {
  PO_HANDLE(h);
  Port(h)->Unlock();
  return kOk;
}

uint32_t PoReset(void* h) {
  PO_HANDLE(h);
  return Fold(Port(h)->Reset());
}

uint32_t PoGetVendorInfo(void* h, void* vendorInfo) {
  PO_HANDLE(h);
  return Fold(Port(h)->GetVendorInfo(vendorInfo));
}

uint32_t PoGetLatestFrameIndex(void* h, uint32_t* index) {
  PO_HANDLE(h);
  return Fold(Port(h)->GetLatestFrameIndex(index));
}

// Any non-zero selector takes WriteData1 and only 0 takes WriteData2, so passing 2 does not reach
// WriteData2.
uint32_t PoWriteData(void* h, int which, void* data, uint32_t length) {
  PO_HANDLE(h);
  return Fold(which ? Port(h)->WriteData1(data, length) : Port(h)->WriteData2(data, length));
}

// The switch picks between two overloads. With useArgument 0 the argument is ignored; with
// useArgument 1 and argument 0 the one-argument overload still runs, which is a different call
// from having no argument.
uint32_t PoPrepareForRead(void* h, int useArgument, int argument) {
  PO_HANDLE(h);
  return Fold(useArgument ? Port(h)->PrepareForRead(argument) : Port(h)->PrepareForRead());
}

uint32_t PoReadData(void* h, void* buffer, uint32_t length, int flag) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadData(buffer, length));
}

uint32_t PoStopReading(void* h, int a, int b) {
  PO_HANDLE(h);
  return Fold(Port(h)->StopReading(a, b));
}

uint32_t PoReadADCMemory(void* h, void* buffer, uint32_t length) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadADCMemory(buffer, length));
}

uint32_t PoWriteADCMemory(void* h, void* data, uint32_t length) {
  PO_HANDLE(h);
  return Fold(Port(h)->WriteADCMemory(data, length));
}

uint32_t PoGetBufferTrashSize(void* h, uint16_t* bytes) {
  PO_HANDLE(h);
  return Fold(Port(h)->GetBufferTrashSize(bytes));
}

// The two status methods differ in width: GetStatus1 fills one byte, GetStatus2 a 32-bit word.
// Only the first path checks status for null here; the second hands the caller's pointer straight
// to the port.
uint32_t PoGetStatus(void* h, int which, uint32_t* status) {
  PO_HANDLE(h);
  if (which) {
    // A byte variable is needed because GetStatus1 writes through a byte pointer. Starting at 0
    // gives *status a defined value even if the method fails without writing.
    uint8_t value = 0;
    const int result = Port(h)->GetStatus1(&value);
    // Widening clears the upper 24 bits: a byte of 0x81 arrives as 0x00000081, with no leftovers
    // from the caller's variable.
    if (status) *status = value;
    return Fold(result);
  }
  return Fold(Port(h)->GetStatus2(status));
}

uint32_t PoTrigger(void* h) {
  PO_HANDLE(h);
  return Fold(Port(h)->Trigger());
}

uint32_t PoSetFrameSize(void* h, uint32_t a, uint32_t b) {
  PO_HANDLE(h);
  return Fold(Port(h)->SetFrameSize(a, b));
}

uint32_t PoOpenFlashMemory(void* h, uint32_t mode, void* value) {
  PO_HANDLE(h);
  return Fold(Port(h)->OpenFlashMemory(mode, value));
}

uint32_t PoCloseFlashMemory(void* h) {
  PO_HANDLE(h);
  return Fold(Port(h)->CloseFlashMemory());
}

uint32_t PoReadFlashMemorySize(void* h, uint32_t* megabytes) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadFlashMemorySize(megabytes));
}

// This method has more than two outcomes, so its codes are mapped one by one. Fold would report
// 129 and 130 as success; here only 1 is success, and 0, 2 or any unlisted value gives 1.
uint32_t PoReadFlashMemoryBlocks(void* h, uint32_t block, uint32_t length, void* buffer) {
  PO_HANDLE(h);
  switch (Port(h)->ReadFlashMemoryBlocks(block, length, buffer)) {
    case 1: return kOk;
    case 129: return 5001;
    case 130: return 5002;
    default: return kFailed;
  }
}

uint32_t PoWriteFlashMemoryBlocks(void* h, uint32_t block, uint32_t length, void* data) {
  PO_HANDLE(h);
  return Fold(Port(h)->WriteFlashMemoryBlocks(block, length, data));
}

// Works from an enumeration item without an open handle. The object is built for this call and
// destroyed on return, so no state carries over to the next call; the other item-based functions
// do the same.
uint32_t PoSetIpAddress(_ZR_ENUMITEMEX* item, uint32_t address, uint32_t mask) {
  auto port = TemporaryPort();
  return port ? Fold(port->SetIpAddress(item, address, mask)) : kFailed;
}

uint32_t PoGetIpAddress(_ZR_ENUMITEMEX* item, uint32_t* address, uint32_t* mask) {
  auto port = TemporaryPort();
  return port ? Fold(port->GetIpAddress(item, address, mask)) : kFailed;
}

uint32_t PoSetCmdPort(_ZR_ENUMITEMEX* item, uint32_t cmdPort) {
  auto port = TemporaryPort();
  return port ? Fold(port->SetCmdPort(item, cmdPort)) : kFailed;
}

// Only the low 16 bits reach the port: 0x12345 is written as 0x2345, without an error.
uint32_t PoWriteQB72Register(void* h, uint32_t value) {
  PO_HANDLE(h);
  return Fold(Port(h)->WriteQB72Register(static_cast<uint16_t>(value)));
}

uint32_t PoWriteCameraName(void* h, const char* name) {
  PO_HANDLE(h);
  return Fold(Port(h)->WriteCameraName(name));
}

// A static call that needs no port, so tracing can be switched on before the first PoOpen.
uint32_t PoEnablePortLog(const char* path, int level) {
  CWTrace::EnableTrace(path, level);
  return kOk;
}

uint32_t PoSetAnnouncementCallback(void* h, ZR_ANNOUNCEMENT_CALLBACK callback, void* context) {
  PO_HANDLE(h);
  return Fold(Port(h)->SetAnnouncementCallback(callback, context));
}

uint32_t PoGetPortParameter(void* h, ZR_PARAM_ID id, uint32_t* value) {
  PO_HANDLE(h);
  return Fold(Port(h)->GetPortParameter(id, value));
}

uint32_t PoEraseMemory(void* h) {
  PO_HANDLE(h);
  return Fold(Port(h)->EraseMemory());
}

// Goes to ReadCameraInfo, the same method the P family's image read uses with item 15 to choose
// its datagram mode.
uint32_t PoReadInfo(void* h, uint32_t item, uint32_t* value1, uint32_t* value2) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadCameraInfo(item, value1, value2));
}

// Like PoReadImage, returns the port's code without folding it.
uint32_t PoPreReadImage(void* h, uint32_t addrLow, uint32_t addrHigh, uint32_t third) {
  PO_HANDLE(h);
  return static_cast<uint32_t>(Port(h)->PreReadImage(addrLow, addrHigh, third));
}

// The port's code uses 0 for success, so it is passed on as it is; Fold would turn 0 into 1 and an
// error such as 2007 into 0. In the P family, third is the frame number, and mode, apart from two
// flag bits, selects a recorded frame when 0 and a live one otherwise.
uint32_t PoReadImage(void* h, uint32_t addrLow, uint32_t addrHigh, uint32_t third,
                     uint8_t* buffer, uint32_t length, int mode, uint32_t timeout,
                     uint32_t* lengthOut) {
  PO_HANDLE(h);
  return static_cast<uint32_t>(
      Port(h)->ReadImage(addrLow, addrHigh, third, buffer, length, mode, timeout, lengthOut));
}

uint32_t PoStartGrab(void* h, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  PO_HANDLE(h);
  return Fold(Port(h)->StartGrab(a, b, c, d, e));
}

uint32_t PoStopGrab(void* h, uint32_t* result) {
  PO_HANDLE(h);
  return Fold(Port(h)->StopGrab(result));
}

uint32_t PoGetTriggerPos(void* h, uint32_t* value1, uint32_t* value2) {
  PO_HANDLE(h);
  return Fold(Port(h)->GetTriggerPos(value1, value2));
}

uint32_t PoOpenGrab(void* h, uint32_t count, int mode, int flag) {
  PO_HANDLE(h);
  return Fold(Port(h)->OpenGrab(count, mode, flag));
}

uint32_t PoCloseGrab(void* h, int mode) {
  PO_HANDLE(h);
  return Fold(Port(h)->CloseGrab(mode));
}

uint32_t PoWriteDACs(void* h, uint32_t* values, uint32_t count) {
  PO_HANDLE(h);
  return Fold(Port(h)->WriteDACs(values, count));
}

// The write word is handed on as given, not reduced to 0 or 1, so the family sees the caller's
// exact value. The other ReadWrite functions do likewise.
uint32_t PoReadWriteEEPROM(void* h, uint32_t write, void* record, uint32_t length) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadWriteEEPROM(write, record, length));
}

uint32_t PoReadWriteSensorRegs(void* h, uint32_t write, void* block, uint32_t length) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadWriteSensorRegs(write, block, length));
}

uint32_t PoReadWriteCameraComment(void* h, uint32_t write, void* text) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadWriteCameraComment(write, text));
}

uint32_t PoFlashOperation(void* h, uint32_t operation, void* block) {
  PO_HANDLE(h);
  return Fold(Port(h)->FlashOperation(operation, block));
}

uint32_t PoFlushSensor(void* h) {
  PO_HANDLE(h);
  return Fold(Port(h)->FlushSensor());
}

uint32_t PoSetConnectionFlag(void* h, uint32_t flag) {
  PO_HANDLE(h);
  return Fold(Port(h)->SetConnectionFlag(flag));
}

uint32_t PoAttach(void* h) {
  PO_HANDLE(h);
  return Fold(Port(h)->Attach());
}

uint32_t PoGetAddressList(void* h, uint32_t first, uint32_t count, uint32_t* list) {
  PO_HANDLE(h);
  return Fold(Port(h)->GetAddressList(first, count, list));
}

uint32_t PoGetTotRecFrames(void* h, uint32_t* frames) {
  PO_HANDLE(h);
  return Fold(Port(h)->GetTotRecFrames(frames));
}

uint32_t PoConfigureWriteToDisk(void* h, uint32_t mode, const char* name, const char* data,
                                uint32_t value) {
  PO_HANDLE(h);
  return Fold(Port(h)->ConfigureWriteToDisk(mode, name, data, value));
}

// The object's method has a different name, ReadLongRegister; address and value keep their full 32
// bits, unlike in PoWriteQB72Register.
uint32_t PoReadRegister(void* h, uint32_t address, uint32_t* value) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadLongRegister(address, value));
}

uint32_t PoWriteRegister(void* h, uint32_t address, uint32_t value) {
  PO_HANDLE(h);
  return Fold(Port(h)->WriteLongRegister(address, value));
}

uint32_t PoReadToVideo(void* h, uint32_t a, uint32_t b, uint32_t c) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadToVideo(a, b, c));
}

uint32_t PoReadBkgAndPSCBuffers(void* h, void* a1, void* a2, void* a3, uint32_t a4, void* b1,
                                void* b2, void* b3, uint32_t b4) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadBkgAndPSCBuffers(a1, a2, a3, a4, b1, b2, b3, b4));
}

uint32_t PoSetDefaultGw(_ZR_ENUMITEMEX* item, uint32_t gateway) {
  auto port = TemporaryPort();
  return port ? Fold(port->SetDefaultGw(item, gateway)) : kFailed;
}

uint32_t PoWriteClockSpeed(void* h, uint32_t a, uint32_t b, uint32_t* result) {
  PO_HANDLE(h);
  return Fold(Port(h)->WriteClockSpeed(a, b, result));
}

uint32_t PoReadWriteLookupTable(void* h, uint32_t write, void* table, uint32_t entries) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadWriteLookupTable(write, table, entries));
}

uint32_t PoDebug(void* h, uint32_t code, uint32_t length, void* data) {
  PO_HANDLE(h);
  return Fold(Port(h)->Debug(code, length, data));
}

uint32_t PoReadFwInfo(void* h, void* buffer, uint32_t length) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadFwInfo(buffer, length));
}

uint32_t PoWriteCurrCalib(void* h, uint32_t index, uint32_t count, uint32_t c, uint32_t flag,
                          void* data) {
  PO_HANDLE(h);
  return Fold(Port(h)->WriteCurrCalib(index, count, c, flag, data));
}

uint32_t PoReadMemory(void* h, ZR_MEM_TYPE type, uint32_t addrLow, uint32_t addrHigh,
                      void* buffer, uint32_t length) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadMemory(type, addrLow, addrHigh, buffer, length));
}

uint32_t PoWriteMemory(void* h, ZR_MEM_TYPE type, uint32_t addrLow, uint32_t addrHigh,
                       void* data, uint32_t length) {
  PO_HANDLE(h);
  return Fold(Port(h)->WriteMemory(type, addrLow, addrHigh, data, length));
}

uint32_t PoSetRegisterConstraints(void* h, _ZR_REGISTER_CONSTRAINT* list, uint32_t count) {
  PO_HANDLE(h);
  return Fold(Port(h)->SetRegisterConstraints(list, count));
}

uint32_t PoGetRegisterConstraints(void* h, _ZR_REGISTER_CONSTRAINT* list, uint32_t* count) {
  PO_HANDLE(h);
  return Fold(Port(h)->GetRegisterConstraints(list, count));
}

// The interface takes an untyped block but the port addresses it as 32-bit words, so the caller's
// memory must be aligned for uint32_t.
uint32_t PoGetPortBrocParameter(void* h, ZR_PARAM_ID id, void* block) {
  PO_HANDLE(h);
  return Fold(Port(h)->GetPortBrocParameter(id, static_cast<uint32_t*>(block)));
}

uint32_t PoPlayBackVideo(void* h, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                         uint32_t f) {
  PO_HANDLE(h);
  return Fold(Port(h)->PlayBackVideo(a, b, c, d, e, f));
}

uint32_t PoPlayBackVideoStatus(void* h, uint32_t* frame, uint8_t* playing, uint8_t* paused) {
  PO_HANDLE(h);
  return Fold(Port(h)->PlayBackVideoStatus(frame, playing, paused));
}

uint32_t PoSetPllPhase(void* h, uint32_t a, uint32_t b) {
  PO_HANDLE(h);
  return Fold(Port(h)->SetPllPhase(a, b));
}

uint32_t PoConfigureSteps(void* h, _PROGSTEPS_DATA* steps) {
  PO_HANDLE(h);
  return Fold(Port(h)->ConfigureSteps(steps));
}

uint32_t PoReadRecordedSegments(void* h, uint8_t* buffer, uint32_t* count) {
  PO_HANDLE(h);
  return Fold(Port(h)->ReadRecordedSegments(buffer, count));
}

// Windows calls this on load and unload, and a 0 during process attach would make the load fail.
// Link set-up is left to PoLinkInit, so loading the plug-in starts nothing here.
int DllMain(void* module, uint32_t reason, void* reserved) { return 1; }

}  // extern "C"
