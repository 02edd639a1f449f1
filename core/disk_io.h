// A drive or image as a raw handle: opening it (a drive is one program's at
// a time, and a failed open says whether the disk is in use) and closing
// it, the drive geometry, and the link check that ends the program when the
// drive is gone. Every sector and cluster transfer on such a handle goes
// through the door (core/disk_door.h), which this header brings along.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/disk_door.h"

namespace core {

// Opens "PhysicalDriveN" (resolved by the platform layer) or a PC file path,
// read-only or read/write (write-through). Returns the handle (>= 1) or a
// value below 1. Logs one I/O debug line; never shows anything, never retries.
int32_t OpenDisk(const std::string& name, bool readWrite);
// Closes the handle (the result is ignored) and logs it.
void CloseDisk(int32_t handle);

// A drive is one program's at a time (platform::DriveOpen): true when the
// last failed open met a drive that the system or another program holds.
bool DiskInUse();
// What the user is told then, for the drive `name` ("PhysicalDrive1").
std::string DiskInUseText(const std::string& name);
// The text for a failed open of `name`: DiskInUseText when the disk is in
// use, else `otherwise`.
std::string OpenFailureText(const std::string& name, const std::string& otherwise);
// A drive list's remark for a drive that is in use.
inline constexpr const char* kInUseRemark = " (in use)";

// The sector transfers, their test layers and counters are the door's
// (core/disk_door.h).

// The geometry as the recorder tools always computed it: 512 bytes a sector,
// 63 sectors a track, 255 tracks a cylinder. All zeros when the query fails.
// In file mode: 1 cylinder, 1 track, the .scc file of Disk[0] in sectors
// (FileModeGeometry).
void DiskGeometry(int32_t handle, double& Cylinders, int32_t& TracksPerCylinder,
                  int32_t& SectorsPerTrack, int32_t& BytesPerSector);
// The same for the open drive or file `handle` alone, whatever the mode.
void HandleGeometry(int32_t handle, double& Cylinders, int32_t& TracksPerCylinder,
                    int32_t& SectorsPerTrack, int32_t& BytesPerSector);

// Reads sector 0 of the side's handle; when that fails too, shows "Quenbrix
// has lost the link to the hard drive! Terminating now!" and ends the program
// (exit status non-zero).
void CheckHDConnection(int side);
// The same for an open drive or image of either program.
void CheckLink(int32_t handle);

// The device path OpenDisk logs for a name: "\\.\" before it, for a drive
// ("\\.\PhysicalDrive2") and a PC file alike.
std::string DevicePath(const std::string& name);

}  // namespace core
