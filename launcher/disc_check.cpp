/*
 * Judges a disc image by a chain of tests, most of which can end the check with a status and a
 * sentence for the user. The file's kind comes first, then the ISO 9660 volume, the lengths the
 * image claims, the boot executable's name and last its SHA-256, so the cheap tests spare the
 * costly hash. One result is filled on the way, so a late failure still carries the size, boot
 * name and region found before it. The order matters: a cut-off image has to be called incomplete
 * before a failed lookup in it can pass for another game's disc.
 */
#include "launcher/disc_check.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

#include "disc/disc_image.h"
#include "disc/file_digest.h"
#include "disc/system_cnf.h"

namespace ks2 {
namespace {

std::string Upper(std::string text) {
  // std::toupper is undefined for negative values other than EOF, and bytes above 127 are negative
  // where char is signed; hence the cast.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::filesystem::path PathFromUtf8(const std::string& text) {
  // A path built from char8_t is read as UTF-8 on every platform, while one from a plain
  // std::string would be read in the platform's own narrow encoding.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Closes the image on every way out of the check.
struct ImageCloser {
  ps2host::DiscImage& image;
  ~ImageCloser() { image.Close(); }
};

// Moves the caller's result out, so the caller has to return at once and not read it again.
DiscCheckResult Finish(DiscCheckResult& result, DiscStatus status, std::string message) {
  result.status = status;
  result.message = std::move(message);
  return std::move(result);
}

std::string Incomplete(const std::string& what, uint64_t needed, uint32_t held) {
  // The subtraction is unsigned: needed must be larger than held, which the callers test first.
  return "This disc image is incomplete or damaged: " + what + std::to_string(needed) +
         ", but the file holds only " + std::to_string(held) + " sectors (" +
         std::to_string(needed - held) + " missing).";
}

// Where the image is shorter than its volume, or than the record of a file it names, the rest of
// the checks would call it another kind of disc.
std::string Shortfall(ps2host::DiscImage& image, const std::string& name,
                      const std::string& label) {
  uint32_t extent = 0;
  uint32_t length = 0;
  // A name that isn't found counts as no shortfall; the lookups that follow give their own answer
  // for it.
  if (!image.FindFile(name, extent, length)) return {};
  // The sector just past the file's last one, with a part-filled sector counted whole. Extent 100
  // and length 5000 give 100 + 2 + 1 = 103, so an image of 102 sectors is one short. The 64-bit
  // sum can't wrap.
  const uint64_t end = uint64_t{extent} + length / 2048 + (length % 2048 != 0);
  if (end <= image.SectorCount()) return {};
  return Incomplete(label + " reaches sector ", end, image.SectorCount());
}

}  // namespace

std::string RegionOfBootName(const std::string& name) {
  if (name.size() < 4) return {};
  // "SLUS_297.61" gives the prefix "SLUS" and so "NTSC-U"; an unlisted prefix gives an empty
  // region, which fails no test.
  const std::string prefix = Upper(name.substr(0, 4));
  if (prefix == "SCUS" || prefix == "SLUS") return "NTSC-U";
  if (prefix == "SCES" || prefix == "SLES") return "PAL";
  if (prefix == "SLPS" || prefix == "SLPM" || prefix == "SCPS") return "NTSC-J";
  return {};
}

DiscCheckResult VerifyDiscImage(const std::string& path, const std::string& expectedName,
                                const std::string& expectedDigest, const std::atomic<bool>* stop) {
  DiscCheckResult result;
  result.path = path;
  if (path.empty()) return Finish(result, DiscStatus::NoDisc, kChooseDiscMessage);

  const std::filesystem::path file = PathFromUtf8(path);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    return Finish(result, DiscStatus::NotFound, "There's no file at that path.");
  }
  // A size that can't be read doesn't end the check; hasSize just stays false.
  const uintmax_t size = std::filesystem::file_size(file, error);
  if (!error) {
    result.sizeBytes = size;
    result.hasSize = true;
  }

  static constexpr const char* kUnreadable = kUnreadableDiscMessage;
  // Opening a pipe or a device would wait for a writer, or read without end.
  if (!std::filesystem::is_regular_file(status))
    return Finish(result, DiscStatus::Unreadable, kUnreadable);
  ps2host::DiscImage image;
  // Declared after image and so destroyed before it: the image is still alive when it is closed.
  const ImageCloser closer{image};
  // The reader takes any file as a plain image; only one with an ISO 9660 volume is a disc.
  uint32_t rootSector = 0;
  uint32_t rootSize = 0;
  if (!image.Open(path) || !image.FindFile("", rootSector, rootSize)) {
    return Finish(result, DiscStatus::Unreadable, kUnreadable);
  }

  if (const uint32_t volume = image.VolumeSectors(); volume > image.SectorCount()) {
    return Finish(result, DiscStatus::Unreadable,
                  Incomplete("its volume is ", volume, image.SectorCount()));
  }
  if (std::string shortfall = Shortfall(image, "SYSTEM.CNF", "SYSTEM.CNF"); !shortfall.empty()) {
    return Finish(result, DiscStatus::Unreadable, std::move(shortfall));
  }
  const std::string boot2 = image.BootExecutable();
  if (boot2.empty()) {
    return Finish(result, DiscStatus::WrongDisc,
                  "This isn't a PlayStation 2 game disc (no SYSTEM.CNF BOOT2 line).");
  }
  const std::string name = ps2host::BootFileName(boot2);
  result.bootExecutable = name;
  result.region = RegionOfBootName(name);
  if (std::string shortfall = Shortfall(image, boot2, name); !shortfall.empty()) {
    return Finish(result, DiscStatus::Unreadable, std::move(shortfall));
  }
  if (!expectedName.empty() && Upper(name) != Upper(expectedName)) {
    return Finish(
        result, DiscStatus::WrongDisc,
        "This is another game's disc (" + name + "). The port needs " + expectedName + ".");
  }
  if (!expectedDigest.empty()) {
    // The size the disc records is tested ahead of the hash, so an absurd claim is turned down
    // without reading the file.
    if (uint32_t claimed = 0; ps2host::DiscFileSize(image, boot2, &claimed) &&
                              claimed > ps2host::kMaxBootExecutableBytes) {
      return Finish(result, DiscStatus::WrongDisc,
                    "This disc's " + name + " is larger than the console's memory (" +
                        std::to_string(claimed) + " bytes); it isn't a dump of the game.");
    }
    std::string digest;
    if (!ps2host::Sha256OfDiscFile(image, boot2, digest, stop)) {
      return Finish(result, DiscStatus::WrongDisc,
                    "This disc names " + name + " in SYSTEM.CNF, but the file is missing.");
    }
    result.checksum = digest;
    if (Upper(digest) != Upper(expectedDigest)) {
      return Finish(result, DiscStatus::BadChecksum,
                    "This " + name +
                        " image's checksum doesn't match (bad dump or unsupported revision; got " +
                        digest.substr(0, 12) + "...).");
    }
  }
  // Also reached when expectedDigest is empty; the checksum then stays empty although the status
  // is Verified.
  return Finish(result, DiscStatus::Verified,
                "Verified: " + name + (result.region.empty() ? "." : " (" + result.region + ")."));
}

}  // namespace ks2
