// Shared frame of the fuzz targets. Every target defines LLVMFuzzerTestOneInput and
// ZrFuzzSeeds(), which writes its seed inputs with the product's own writers through Seed().
//
// Built with libFuzzer (clang, ZR_BUILD_FUZZ): the target is a fuzzer; run with the variable
// ZR_FUZZ_SEEDS=<folder> it writes its seeds there and exits. Built without libFuzzer: the
// target is a replay program that runs every seed and every file or folder named on its
// command line through the target once (the regression run of the ordinary test suite).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
void ZrFuzzSeeds();

namespace zrfuzz {

// A folder of this process for the files a target writes (removed at exit).
const std::string& Scratch();
// A fresh empty folder below Scratch() (the same path every call, emptied first).
std::string FreshFolder(const char* name);
bool WriteFile(const std::string& path, const void* data, size_t size);
bool ReadFile(const std::string& path, std::vector<uint8_t>& out);
// Hands one seed input over: written to the seed folder, or run at once in a replay build.
void Seed(const std::string& name, const void* data, size_t size);
inline void Seed(const std::string& name, const std::vector<uint8_t>& bytes) {
  Seed(name, bytes.data(), bytes.size());
}
inline void Seed(const std::string& name, const std::string& text) { Seed(name, text.data(), text.size()); }
// The file at path as a seed (after a writer made it); false when it cannot be read.
bool SeedFile(const std::string& name, const std::string& path);

// Reads the fuzz input from the front: fixed-size values and length-prefixed chunks. Past the
// end every read gives zeros and empty chunks.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  size_t Left() const { return left_; }
  bool Empty() const { return left_ == 0; }
  uint8_t U8() {
    if (!left_) return 0;
    --left_;
    return *p_++;
  }
  uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
  uint32_t U32() { return uint32_t(U16()) | (uint32_t(U16()) << 16); }
  // A chunk of a 16-bit little-endian length (cut to what is left) followed by its bytes.
  std::vector<uint8_t> Chunk() {
    size_t n = U16();
    if (n > left_) n = left_;
    std::vector<uint8_t> out(p_, p_ + n);
    p_ += n;
    left_ -= n;
    return out;
  }
  // Everything that is left.
  std::vector<uint8_t> Rest() {
    std::vector<uint8_t> out(p_, p_ + left_);
    p_ += left_;
    left_ = 0;
    return out;
  }

 private:
  const uint8_t* p_;
  size_t left_;
};

// Builds inputs in the Input framing (for seeds).
class Builder {
 public:
  Builder& U8(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Builder& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
  Builder& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
  Builder& Chunk(const void* data, size_t n) {
    U16(uint16_t(n));
    const auto* p = static_cast<const uint8_t*>(data);
    b_.insert(b_.end(), p, p + n);
    return *this;
  }
  Builder& Chunk(const std::vector<uint8_t>& v) { return Chunk(v.data(), v.size()); }
  Builder& Chunk(const std::string& s) { return Chunk(s.data(), s.size()); }
  Builder& Raw(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    b_.insert(b_.end(), p, p + n);
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// Ports under fuzz. A port class has `Input* input` (fuzz run: its replies come from there) and
// `Builder* record` (seed run: the replies it makes go there). The input starts with a count
// (mod 16) and that many operation codes, which runOp(port, code) carries out.
template <class Port, class RunOp>
void RunPortOps(Port& port, Input& in, RunOp runOp) {
  const uint8_t n = in.U8() % 16;
  std::vector<uint8_t> list;
  for (uint8_t i = 0; i < n; ++i) list.push_back(in.U8());
  for (uint8_t op : list) runOp(port, op);
}

// One seed per operation code: the code, then the replies a dry run of it recorded.
template <class Port, class RunOp>
void SeedPortOps(int opCount, RunOp runOp) {
  for (int op = 0; op < opCount; ++op) {
    Builder replies;
    Port port;
    port.record = &replies;
    const uint8_t head[2] = {1, uint8_t(op)};
    Input ops(head, 2);
    RunPortOps(port, ops, runOp);
    Builder in;
    in.Raw(head, 2).Raw(replies.Bytes().data(), replies.Bytes().size());
    Seed("op" + std::to_string(op), in.Bytes());
  }
}

// The fuzz run of a port: operations and replies from the input.
template <class Port, class RunOp>
int FuzzPortOps(const uint8_t* data, size_t size, RunOp runOp) {
  Input in(data, size);
  Port port;
  port.input = &in;
  RunPortOps(port, in, runOp);
  return 0;
}

}  // namespace zrfuzz
