// Test support for the PNG and heightmap files: files in a scratch directory, and readers
// independent of libpng to check them by: Pillow through the system's python3, pngcheck, and
// netpbm's pamfile and pnmtoplainpnm.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "image/test_streams.h"

namespace faultmap {

/// A scratch directory that goes away with its files.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/faultmap-png-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~ScratchDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  /// Writes `bytes` to a file `name` in the directory and returns its path.
  std::string Put(const std::string& name, const Bytes& bytes) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// What a command printed on its standard output, and its exit status.
struct CommandOutput {
  std::string out;
  int status = -1;
};

inline CommandOutput RunCommand(const std::string& command) {
  CommandOutput r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

constexpr const char* kSystemPython = "/usr/bin/python3";

inline bool HavePillow() {
  return access(kSystemPython, X_OK) == 0 &&
         RunCommand(std::string(kSystemPython) + " -c 'import PIL' 2>/dev/null").status == 0;
}
inline bool HaveProgram(const char* path) { return access(path, X_OK) == 0; }

/// What Pillow makes of an image file: its mode ("P", "RGB", "I;16", ...), size,
/// palette (3 bytes an entry), text chunks, whether interlaced, and the pixels:
/// one byte an index, three an RGB pixel, or 16-bit samples as host-order values.
struct PillowImage {
  bool ok = false;
  std::string mode;
  int width = 0, height = 0;
  Bytes palette;
  std::vector<std::pair<std::string, std::string>> text;
  int interlace = -1;
  Bytes pixels;
  std::vector<std::uint16_t> samples;
};

inline std::string FromHex(const std::string& hex) {
  std::string s;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    s.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return s;
}

inline PillowImage DecodeWithPillow(const ScratchDir& dir, const std::string& file) {
  static const char* const kScript = R"(
import struct, sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
print('mode', im.mode)
print('size', im.size[0], im.size[1])
pal = im.getpalette() if im.mode == 'P' else None
print('palette', bytes(pal).hex() if pal else '-')
for k, v in getattr(im, 'text', {}).items():
    print('text', k.encode('latin-1').hex() or '-', v.encode('latin-1').hex() or '-')
print('interlace', im.info.get('interlace', 0))
with open(sys.argv[2], 'wb') as out:
    if im.mode.startswith('I'):
        data = list(im.getdata())
        out.write(struct.pack('=%dH' % len(data), *data))
    else:
        out.write(im.tobytes())
)";
  const std::string script =
      dir.Put("decode.py", Bytes(kScript, kScript + std::string(kScript).size()));
  const std::string pixels = dir.Path("pixels.bin");
  const CommandOutput r = RunCommand(std::string(kSystemPython) + " '" + script + "' '" + file +
                                     "' '" + pixels + "' 2>&1");
  PillowImage im;
  if (r.status != 0) {
    im.mode = r.out;
    return im;
  }
  std::istringstream lines(r.out);
  for (std::string word; lines >> word;) {
    if (word == "mode") {
      lines >> im.mode;
    } else if (word == "size") {
      lines >> im.width >> im.height;
    } else if (word == "palette") {
      std::string hex;
      lines >> hex;
      if (hex != "-") {
        const std::string raw = FromHex(hex);
        im.palette.assign(raw.begin(), raw.end());
      }
    } else if (word == "text") {
      std::string key, value;
      lines >> key >> value;
      im.text.emplace_back(key == "-" ? "" : FromHex(key), value == "-" ? "" : FromHex(value));
    } else if (word == "interlace") {
      lines >> im.interlace;
    }
  }
  const Bytes raw = ReadFile(pixels);
  if (im.mode.rfind('I', 0) == 0) {
    // struct's '=' packs in the host's order; read it back the same way.
    im.samples.resize(raw.size() / 2);
    std::memcpy(im.samples.data(), raw.data(), im.samples.size() * 2);
  } else {
    im.pixels = raw;
  }
  im.ok = true;
  return im;
}

/// The chunk types of a PNG file, in order, read straight from its bytes.
inline std::vector<std::string> ChunkTypes(const Bytes& file) {
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                               std::size_t{file[at + 2]} << 8 | file[at + 3];
    types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
    at += 12 + length;
  }
  return types;
}

}  // namespace faultmap
