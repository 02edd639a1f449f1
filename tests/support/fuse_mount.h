// A FUSE file system made and mounted for a test (exFAT through a loop
// device, FAT32 and NTFS on an image file), unmounted when it goes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testenv {

// A fresh FUSE file system of `kind` in `dir`, mounted at dir/m while it lives.
struct FuseMount {
  std::string At, Why, Dir;
  FuseMount(const std::string& kind, const std::string& dir) : At(dir + "/m"), Dir(dir) {
    const std::string img = dir + "/fs.img", make =
        kind == "fat"   ? "mkfs.vfat -F 32 " + img + " && fusefat -o rw+ " + img + " " + At :
        kind == "exfat" ? "mkfs.exfat " + img + " && losetup -f --show " + img + " > " + dir +
                              "/loop && mount.exfat-fuse $(cat " + dir + "/loop) " + At
                        : "mkntfs -F -Q " + img + " && ntfs-3g -o windows_names " + img + " " + At;
    if (geteuid() != 0) Why = "needs root";
    else if (access("/dev/fuse", R_OK | W_OK) != 0) Why = "no /dev/fuse";
    else if (std::system(("mkdir " + At + " && truncate -s 64M " + img + " && (" + make + ") >/dev/null 2>&1").c_str()) != 0)
      Why = "the " + kind + " file system could not be made or mounted (packages of scripts/install-deps.sh missing?)";
  }
  ~FuseMount() {
    std::system(("(umount " + At + " || umount -l " + At + ") 2>/dev/null; [ -f " + Dir + "/loop ] && losetup -d $(cat " + Dir + "/loop)").c_str());
  }
};

}  // namespace testenv
