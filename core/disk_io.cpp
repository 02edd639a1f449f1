/*
 * Opens, closes and probes a drive or PC-file handle for either side. OpenDisk and CloseDisk each
 * log one line, and CloseDisk drops pending read-aheads before the handle goes. DiskGeometry takes
 * the dump file's geometry in file mode and the handle's otherwise. HandleGeometry zeroes its
 * outputs first, so a failed query reads as all zeros. CheckLink reads sector 0 and ends the
 * program when that fails.
 */
#include "core/disk_io.h"

#include <cerrno>
#include <cstring>

#include "core/disk_model.h"
#include "core/dump_files.h"
#include "core/error_handler.h"
#include "core/iodebug.h"
#include "core/read_ahead.h"
#include "library/loader.h"
#include "platform/platform.h"

namespace core {

std::string DevicePath(const std::string& name) {
  // Drives and PC files go through the same open, under the same prefix.
  return "\\\\.\\" + name;
}

int32_t OpenDisk(const std::string& name, bool readWrite) {
  ProcScope scope("OpenDisk");
  int32_t handle = platform::DriveOpen(name, readWrite);
  const std::string rw = readWrite ? "True" : "False";
  if (handle >= 1) {
    AddIODebugLog(IODebugHead("OpenDisk", kIODebugWideName) + "successfully opened " +
                  DevicePath(name) + ", Handle=" + std::to_string(handle) + ", ReadWrite=" + rw);
  } else {
    AddIODebugLog(IODebugHead("OpenDisk", kIODebugWideName) + "failed to opened " +
                  DevicePath(name) + ", ErrorCode=" + std::to_string(platform::LastError()) +
                  ", ReadWrite=" + rw);
  }
  return handle;
}

// Reads the last error, so it holds only straight after a failed open: any call in between may
// change it.
bool DiskInUse() { return platform::LastError() == EBUSY; }

std::string DiskInUseText(const std::string& name) {
  return "The disk " + name +
         " is in use by another program, or the system has mounted it. Nothing has been "
         "written to it.\r\n\r\nClose that program, or unmount the disk, and try again.";
}

std::string OpenFailureText(const std::string& name, const std::string& otherwise) {
  return DiskInUse() ? DiskInUseText(name) : otherwise;
}

void CloseDisk(int32_t handle) {
  ProcScope scope("CloseDisk");
  // Read-aheads are dropped and the line is logged even when the handle is below 1 and nothing is
  // closed.
  DropReadAheads();   // one may read from this handle
  if (handle >= 1) platform::DriveClose(handle);
  AddIODebugLog(IODebugHead("CloseDisk", kIODebugWideName) + "Handle=" + std::to_string(handle));
}

void DiskGeometry(int32_t handle, double& Cylinders, int32_t& TracksPerCylinder,
                  int32_t& SectorsPerTrack, int32_t& BytesPerSector) {
  ProcScope scope("DiskGeometry");
  // The handle is ignored here, and Disk[0]'s .scc answers for either side.
  if (InFileMode())
    FileModeGeometry(SccFileOf(Disk[0].Name), Cylinders, TracksPerCylinder, SectorsPerTrack,
                     BytesPerSector);
  else
    HandleGeometry(handle, Cylinders, TracksPerCylinder, SectorsPerTrack, BytesPerSector);
}

void HandleGeometry(int32_t handle, double& Cylinders, int32_t& TracksPerCylinder,
                    int32_t& SectorsPerTrack, int32_t& BytesPerSector) {
  // Zeroed first so that a handle below 1 or a failed query leaves all zeros, which callers turn
  // into a disk of 0 bytes.
  Cylinders = 0;
  TracksPerCylinder = 0;
  SectorsPerTrack = 0;
  BytesPerSector = 0;
  platform::DriveGeometry g;
  if (handle >= 1 && platform::GetDriveGeometry(handle, g)) {
    Cylinders = double(g.Cylinders);
    TracksPerCylinder = int32_t(g.TracksPerCylinder);
    SectorsPerTrack = int32_t(g.SectorsPerTrack);
    BytesPerSector = int32_t(g.BytesPerSector);
  }
}

void CheckHDConnection(int side) {
  ProcScope scope("CheckHDConnection");
  CheckSideIndex(side);
  CheckLink(Disk[side].Handle);
}

void CheckLink(int32_t handle) {
  // A non-zero result counts as a read; only 0 stops the program. Whatever ProbeBuffer held is
  // overwritten.
  if (ReadSectors(handle, 0, 1, ProbeBuffer.data()) != 0) return;
  EmergencyStop("Quenbrix has lost the link to the hard drive! Terminating now!",
                ui::Icon::Critical);
}

}  // namespace core
