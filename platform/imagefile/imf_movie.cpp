// Movie files of the image-file library over FFmpeg: AVI (Motion JPEG, or the chosen codec),
// MPEG (MPEG-2) and MOV (the chosen codec). Frames are written one call at a time on one path;
// the writer of a path lives from frame 0 to the last frame. Movies hold 8 bits per sample:
// deeper frames are narrowed on writing and read back as 8-bit grey or 24-bit colour. The
// camera fields (the true frame rate among them) travel in the container's comment, in MPEG in
// the user data of the first sequence header. Every frame lasts one period of the recorded rate;
// MPEG-2 plays a rate outside its standard ones at 25 fps. A movie is finalised with its last
// frame; one that fails on the way is removed, one abandoned before its last frame is finalised
// when it is read, when its path starts again or when the process ends.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "imf_internal.h"
#include "os_fs.h"

namespace imf {
namespace {

uint32_t TagToFourCC(unsigned tag) {  // FFmpeg keeps the first character in the low byte
  return CodecFourCC(char(tag & 0xFF), char((tag >> 8) & 0xFF), char((tag >> 16) & 0xFF), char(tag >> 24));
}

// Encoders that need a device (graphics card, video engine) are left out: they fail on most
// machines and repeat a codec that a software encoder already offers.
bool NeedsDevice(const AVCodec* c) {
  if (c->capabilities & (AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_HYBRID)) return true;
  if (avcodec_get_hw_config(c, 0)) return true;
  static const char* const kDevices[] = {"qsv", "vaapi", "nvenc", "v4l2m2m", "omx", "amf", "mf", "videotoolbox",
                                         "mediacodec", "rkmpp", "vulkan", "cuda", "d3d12va"};
  if (c->wrapper_name)
    for (const char* d : kDevices)
      if (strcmp(c->wrapper_name, d) == 0) return true;
  if (c->name)
    for (const char* d : kDevices)
      if (strstr(c->name, d)) return true;
  return false;
}

// Whether the container takes the codec: its muxer starts a file of it (headers only, into
// memory). FFmpeg's tag tables list codecs a muxer then refuses, VP9 in MOV among them.
bool ContainerTakes(const char* format, AVCodecID id, unsigned tag) {
  static std::mutex lock;
  static std::map<std::pair<std::string, int>, bool> known;
  std::lock_guard<std::mutex> l(lock);
  const auto key = std::make_pair(std::string(format), int(id));
  if (auto it = known.find(key); it != known.end()) return it->second;
  bool ok = false;
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, format, nullptr) >= 0 && oc) {
    AVStream* st = avformat_new_stream(oc, nullptr);
    if (st && avio_open_dyn_buf(&oc->pb) >= 0) {
      st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
      st->codecpar->codec_id = id;
      st->codecpar->codec_tag = tag;
      st->codecpar->width = 64;
      st->codecpar->height = 64;
      st->codecpar->format = AV_PIX_FMT_YUV420P;
      st->time_base = AVRational{1, 25};
      st->avg_frame_rate = AVRational{25, 1};
      oc->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
      ok = avformat_write_header(oc, nullptr) >= 0;
      uint8_t* buf = nullptr;
      avio_close_dyn_buf(oc->pb, &buf);
      av_free(buf);
      oc->pb = nullptr;
    }
    avformat_free_context(oc);
  }
  known[key] = ok;
  return ok;
}

// The encoders a movie container can name, one per four-character code: the first encoder
// FFmpeg lists for a code is the one that writes it, and its name is the one shown. For MOV
// the default codec comes first, so that a list without the chosen codec selects it.
struct Candidate {
  const AVCodec* codec;
  uint32_t fourcc;
};
std::vector<Candidate> Candidates(bool mov) {
  const AVCodecTag* const tables[] = {mov ? avformat_get_mov_video_tags() : avformat_get_riff_video_tags(), nullptr};
  std::vector<Candidate> out;
  void* it = nullptr;
  while (const AVCodec* c = av_codec_iterate(&it)) {
    if (!av_codec_is_encoder(c) || c->type != AVMEDIA_TYPE_VIDEO) continue;
    if ((c->capabilities & AV_CODEC_CAP_EXPERIMENTAL) || NeedsDevice(c)) continue;
    const unsigned tag = av_codec_get_tag(tables, c->id);
    if (!tag) continue;
    const uint32_t fourcc = TagToFourCC(tag);
    bool seen = false;
    for (const Candidate& k : out) seen = seen || k.fourcc == fourcc;
    if (seen || !ContainerTakes(mov ? "mov" : "avi", c->id, tag)) continue;
    out.push_back({c, fourcc});
  }
  if (mov) {
    for (AVCodecID preferred : {AV_CODEC_ID_H264, AV_CODEC_ID_MJPEG}) {
      auto at = std::find_if(out.begin(), out.end(), [&](const Candidate& k) { return k.codec->id == preferred; });
      if (at == out.end()) continue;
      std::rotate(out.begin(), at, at + 1);
      break;
    }
  }
  return out;
}

const std::vector<Candidate>& CandidatesOf(bool mov) {
  static std::once_flag once[2];
  static std::vector<Candidate> list[2];
  std::call_once(once[mov], [&] { list[mov] = Candidates(mov); });
  return list[mov];
}

// The encoder of a code. A code of a codec that no encoder here can put into the container
// (VP9 in MOV, a device encoder's) has none: the write fails as a codec failure. Any other
// code (0, or a number from old settings) gets the container's default: the first of the MOV
// list (H.264 where FFmpeg has an encoder for it, else Motion JPEG), Motion JPEG in AVI.
const AVCodec* EncoderFor(uint32_t fourcc, bool mov) {
  const std::vector<Candidate>& list = CandidatesOf(mov);
  for (const Candidate& k : list)
    if (k.fourcc == fourcc) return k.codec;
  const AVCodecTag* const tables[] = {mov ? avformat_get_mov_video_tags() : avformat_get_riff_video_tags(), nullptr};
  const unsigned tag = (fourcc >> 24) | ((fourcc >> 8) & 0xFF00) | ((fourcc << 8) & 0xFF0000) | (fourcc << 24);
  if (fourcc && av_codec_get_id(tables, tag) != AV_CODEC_ID_NONE) return nullptr;
  if (mov) return list.empty() ? nullptr : list.front().codec;
  return avcodec_find_encoder(AV_CODEC_ID_MJPEG);
}

// Start code of MPEG-2 user data, which carries the camera fields in MPEG files: the program
// stream has no metadata of its own and MPEG-2 knows only its standard frame rates.
constexpr uint8_t kUserDataCode[4] = {0, 0, 1, 0xB2};

// FFmpeg's AVI muxer writes every rate above 1000 fps as 600 fps. AVI itself keeps any rate as
// scale and rate of the stream header, and frames are timed by their index alone: once the file
// is whole, the stream header and the main header get the true rate back.
bool PatchAviRate(const std::string& path, AVRational rate) {
  FILE* f = OS_FsOpenNoFollow(path.c_str(), "r+b");
  if (!f) return false;
  std::vector<uint8_t> head(65536);
  head.resize(fread(head.data(), 1, head.size(), f));
  auto get32 = [&](size_t at) {
    return uint32_t(head[at]) | uint32_t(head[at + 1]) << 8 | uint32_t(head[at + 2]) << 16 | uint32_t(head[at + 3]) << 24;
  };
  auto put32 = [&](size_t at, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return fseek(f, long(at), SEEK_SET) == 0 && fwrite(b, 1, 4, f) == 4;
  };
  bool ok = false, avih = false;
  for (size_t i = 0; i + 40 <= head.size(); ++i) {
    if (!avih && memcmp(&head[i], "avih", 4) == 0) {
      avih = true;
      const uint32_t usec = uint32_t(av_rescale(1000000, rate.den, rate.num));
      if (!put32(i + 8, usec)) break;
    }
    // strh of the video stream: fccType "vids", dwScale at 20, dwRate at 24 of its data.
    if (memcmp(&head[i], "strh", 4) == 0 && memcmp(&head[i + 8], "vids", 4) == 0 && get32(i + 28) == 1 &&
        get32(i + 32) == 600) {
      ok = put32(i + 28, uint32_t(rate.den)) && put32(i + 32, uint32_t(rate.num));
      break;
    }
  }
  if (fclose(f) != 0) ok = false;
  return ok;
}

struct Writer {
  AVFormatContext* oc = nullptr;
  AVCodecContext* cc = nullptr;
  AVStream* st = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  int width = 0, height = 0, bits = 0, next = 0;
  bool headerWritten = false, failed = false;
  std::string path;
  std::string userData;  // MPEG: sequence user data still to be put into the first packet
  // MPEG: smallest size of a coded frame. The program stream stamps only the first frame that
  // starts in each of its packs, so frames smaller than a pack would lose their time stamps
  // (and players the duration); stuffed to a pack's size, every frame starts its own pack.
  int padTo = 0;
  AVRational aviRate{0, 1};  // AVI above 1000 fps: the rate to put back into the headers
  int64_t lastDts = AV_NOPTS_VALUE;
  std::vector<uint8_t> narrow, packet;
  // The output file, opened without following a link planted at its path; FFmpeg writes it
  // through /proc/self/fd, which reaches this very file whatever the path names meanwhile.
  FILE* file = nullptr;
  // A writer dropped without its last frame (an abandoned run) still finalises what it holds;
  // one that failed removes its partial file.
  ~Writer() {
    if (!failed && oc && headerWritten && Flush() == GF_OK && Finish() == GF_OK) return;
    Release();
    if (!path.empty()) remove(path.c_str());
  }
  void Release() {
    sws_freeContext(sws);
    sws = nullptr;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&cc);
    if (oc && !(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
    avformat_free_context(oc);
    oc = nullptr;
    if (file) fclose(file);
    file = nullptr;
  }
  // Sends the frames the encoder still holds.
  int Flush() { return avcodec_send_frame(cc, nullptr) < 0 ? GF_CODEC : Drain(); }
  // Writes the trailer and closes the file; any write error on the way is a failure.
  int Finish() {
    int r = headerWritten && av_write_trailer(oc) == 0 ? GF_OK : GF_WRITE_FAILED;
    headerWritten = false;
    if (oc && oc->pb && (oc->pb->error < 0 || avio_closep(&oc->pb) < 0)) r = GF_WRITE_FAILED;
    Release();
    if (r == GF_OK && aviRate.num > 0 && !PatchAviRate(path, aviRate)) r = GF_WRITE_FAILED;
    if (r == GF_OK) path.clear();
    else failed = true;
    return r;
  }
  // Puts the user data behind the sequence header and its extension, before the first GOP or
  // picture start code.
  void InsertUserData() {
    const uint8_t* d = pkt->data;
    const int n = pkt->size;
    int at = -1;
    for (int i = 0; i + 3 < n; ++i)
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] == 0xB8 || d[i + 3] == 0x00)) {
        at = i;
        break;
      }
    if (at < 0) return;
    packet.assign(d, d + at);
    packet.insert(packet.end(), kUserDataCode, kUserDataCode + 4);
    packet.insert(packet.end(), userData.begin(), userData.end());
    packet.insert(packet.end(), d + at, d + n);
    AVPacket* copy = av_packet_alloc();
    if (!copy || av_new_packet(copy, int(packet.size())) < 0 || av_packet_copy_props(copy, pkt) < 0) {
      av_packet_free(&copy);
      return;
    }
    memcpy(copy->data, packet.data(), packet.size());
    av_packet_unref(pkt);
    av_packet_move_ref(pkt, copy);
    av_packet_free(&copy);
    userData.clear();
  }
  int Drain() {
    while (true) {
      int r = avcodec_receive_packet(cc, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return GF_OK;
      if (r < 0) return GF_CODEC;
      if (!userData.empty()) InsertUserData();
      if (padTo > pkt->size) {  // MPEG: zero stuffing before the next start code
        const int old = pkt->size;
        if (av_grow_packet(pkt, padTo - old) < 0) return GF_CODEC;
        memset(pkt->data + old, 0, size_t(padTo - old));
      }
      // Every frame lasts one period, the last one too: without it the container's edit list
      // and duration leave the last frame out.
      if (pkt->duration <= 0) pkt->duration = 1;
      av_packet_rescale_ts(pkt, cc->time_base, st->time_base);
      // A container may round the rate into a coarser time base; keep the stamps rising.
      if (pkt->dts != AV_NOPTS_VALUE && lastDts != AV_NOPTS_VALUE && pkt->dts <= lastDts) {
        const int64_t shift = lastDts + 1 - pkt->dts;
        pkt->dts += shift;
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += shift;
      }
      lastDts = pkt->dts;
      pkt->stream_index = st->index;
      if (av_interleaved_write_frame(oc, pkt) < 0) return GF_WRITE_FAILED;
      if (oc->pb && oc->pb->error < 0) return GF_WRITE_FAILED;
    }
  }
};

std::mutex g_writersLock;
std::map<std::string, std::unique_ptr<Writer>> g_writers;

struct Quiet {
  Quiet() { av_log_set_level(AV_LOG_QUIET); }
};
const Quiet g_quiet;

// Frame rate of a header as an exact fraction (the NTSC rates as their 1001 fractions); 25 when
// the header has none.
AVRational HeaderRate(const _GFILE_HEADER& h) {
  const double fps = double(h.frameRate);
  if (!(fps >= 0.01 && fps < 1000000.0)) return AVRational{25, 1};
  for (int n : {24000, 30000, 48000, 60000, 120000, 240000})
    if (std::fabs(fps - n / 1001.0) < 0.0005) return AVRational{n, 1001};
  return av_d2q(fps, 65535);
}

// Grey and BGR frames use the full range 0..255; YUV formats without J use 16..235 unless the
// stream says otherwise. swscale is told both ranges in both directions.
bool FullRange(AVPixelFormat f, AVColorRange range = AVCOL_RANGE_UNSPECIFIED) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  if (!d || (d->flags & AV_PIX_FMT_FLAG_RGB) || d->nb_components < 3) return true;
  if (f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P || f == AV_PIX_FMT_YUVJ440P)
    return true;
  return range == AVCOL_RANGE_JPEG;
}

void SetRanges(SwsContext* sws, AVPixelFormat from, AVPixelFormat to, AVColorRange fromRange = AVCOL_RANGE_UNSPECIFIED) {
  const int* coeffs = sws_getCoefficients(SWS_CS_DEFAULT);
  sws_setColorspaceDetails(sws, coeffs, FullRange(from, fromRange) ? 1 : 0, coeffs, FullRange(to) ? 1 : 0, 0, 1 << 16,
                           1 << 16);
}

int OpenEncoder(Writer& w, const AVCodec* codec, AVPixelFormat fmt, const Geometry& g, AVRational rate,
                uint32_t quality, int compliance) {
  avcodec_free_context(&w.cc);
  w.cc = avcodec_alloc_context3(codec);
  if (!w.cc) return GF_CODEC;
  w.cc->width = g.width;
  w.cc->height = g.height;
  w.cc->pix_fmt = fmt;
  w.cc->time_base = av_inv_q(rate);
  w.cc->framerate = rate;
  w.cc->gop_size = 12;
  w.cc->strict_std_compliance = compliance;
  if (quality > 10000) quality = 10000;
  if (strncmp(codec->name, "libx26", 6) == 0) {
    // x264 and x265 go by their rate factor and ignore the quantiser scale: 10000 is rate
    // factor 1 (within a grey level of the source), 0 is 51, the coarsest.
    av_opt_set_double(w.cc->priv_data, "crf", 1.0 + (10000 - quality) * 50.0 / 10000.0, 0);
  } else {
    w.cc->flags |= AV_CODEC_FLAG_QSCALE;
    w.cc->global_quality = FF_QP2LAMBDA * int(2 + (10000 - quality) * 29 / 10000);
  }
  if (w.oc->oformat->flags & AVFMT_GLOBALHEADER) w.cc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return avcodec_open2(w.cc, codec, nullptr) < 0 ? GF_CODEC : GF_OK;
}

int OpenWriter(Writer& w, const char* path, int type, const _GFILE_HEADER& h, const Geometry& g,
               uint32_t fourcc, uint32_t quality) {
  const char* format = type == GFT_MOV ? "mov" : type == GFT_MPEG ? "mpeg" : "avi";
  const AVCodec* codec = nullptr;
  if (type == GFT_MPEG) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  else if (type == GFT_AVI) codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  else codec = EncoderFor(fourcc, type == GFT_MOV);
  if (!codec) return GF_CODEC;
  if (avformat_alloc_output_context2(&w.oc, nullptr, format, path) < 0 || !w.oc) return GF_CANNOT_OPEN;
  w.st = avformat_new_stream(w.oc, nullptr);
  w.frame = av_frame_alloc();
  w.pkt = av_packet_alloc();
  if (!w.st || !w.frame || !w.pkt) return GF_CODEC;
  const AVPixelFormat src = g.samples == 3 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_GRAY8;
  AVPixelFormat fmt = codec->pix_fmts ? avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, src, 0, nullptr) : src;
  // Grey H.264 and HEVC (4:0:0) play in few players: grey frames go in as 4:2:0 like colour ones.
  if ((codec->id == AV_CODEC_ID_H264 || codec->id == AV_CODEC_ID_HEVC) && fmt == AV_PIX_FMT_GRAY8)
    fmt = AV_PIX_FMT_YUV420P;
  // A frame whose sides do not divide by the chroma blocks of the format goes in without
  // subsampled chroma where the encoder can (x264 refuses odd sides in 4:2:0).
  if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
      d && ((g.width & ((1 << d->log2_chroma_w) - 1)) || (g.height & ((1 << d->log2_chroma_h) - 1))) && codec->pix_fmts)
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
      if (*f == AV_PIX_FMT_YUV444P) fmt = AV_PIX_FMT_YUV444P;
  const AVRational rate = HeaderRate(h);
  // MPEG-2 (in MPEG, or chosen for AVI or MOV) carries only its standard rates with their
  // extension factors; any other rate plays at 25 fps and the true one travels with the
  // camera fields.
  const int compliance = type == GFT_MPEG ? FF_COMPLIANCE_NORMAL : FF_COMPLIANCE_UNOFFICIAL;
  int r = OpenEncoder(w, codec, fmt, g, rate, quality, compliance);
  if (r != GF_OK) r = OpenEncoder(w, codec, fmt, g, AVRational{25, 1}, quality, compliance);
  if (r != GF_OK) return r;
  if (type == GFT_MPEG) {
    w.userData = HeaderToText(h);
    w.padTo = 2048;
  } else if (type != GFT_MOV && av_cmp_q(w.cc->framerate, AVRational{1000, 1}) > 0) {
    w.aviRate = w.cc->framerate;
  }
  if (avcodec_parameters_from_context(w.st->codecpar, w.cc) < 0) return GF_CODEC;
  w.st->time_base = w.cc->time_base;
  w.st->avg_frame_rate = w.cc->framerate;
  w.st->r_frame_rate = w.cc->framerate;
  av_dict_set(&w.oc->metadata, "comment", HeaderToText(h).c_str(), 0);
  if (!(w.oc->oformat->flags & AVFMT_NOFILE)) {
    w.file = OS_FsOpenNoFollow(path, "w+b");
    if (!w.file) return GF_CANNOT_OPEN;
    const std::string url = "file:/proc/self/fd/" + std::to_string(fileno(w.file));
    if (avio_open(&w.oc->pb, url.c_str(), AVIO_FLAG_WRITE) < 0) return GF_CANNOT_OPEN;
  }
  w.path = path;  // from here on a failure removes the file
  // A header that cannot be written for a reason other than the disk is the container
  // refusing the codec or its settings.
  if (avformat_write_header(w.oc, nullptr) < 0) return w.oc->pb && w.oc->pb->error < 0 ? GF_WRITE_FAILED : GF_CODEC;
  w.headerWritten = true;
  w.frame->format = fmt;
  w.frame->width = g.width;
  w.frame->height = g.height;
  if (av_frame_get_buffer(w.frame, 0) < 0) return GF_CODEC;
  w.sws = sws_getContext(g.width, g.height, src, g.width, g.height, fmt, SWS_POINT, nullptr, nullptr, nullptr);
  if (!w.sws) return GF_CODEC;
  SetRanges(w.sws, src, fmt);
  w.width = g.width;
  w.height = g.height;
  w.bits = g.bits;
  w.narrow.resize(size_t(g.width) * g.samples * g.height);
  return GF_OK;
}

// Narrows one frame to 8 bits per sample.
void Narrow(const Geometry& g, const uint8_t* px, uint8_t* out) {
  const size_t n = size_t(g.width) * g.height * g.samples;
  if (g.bytesPerSample == 1) {
    memcpy(out, px, n);
    return;
  }
  const int perSample = g.samples == 3 ? g.bits / 3 : g.bits;
  const int shift = perSample > 8 ? perSample - 8 : 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned v = unsigned(px[2 * i]) | (unsigned(px[2 * i + 1]) << 8);
    v >>= shift;
    out[i] = uint8_t(v > 255 ? 255 : v);
  }
}

struct Reader {
  AVFormatContext* ic = nullptr;
  AVCodecContext* cc = nullptr;
  int stream = -1;
  ~Reader() {
    avcodec_free_context(&cc);
    avformat_close_input(&ic);
  }
  int Open(const char* path, bool withDecoder) {
    ic = avformat_alloc_context();
    if (!ic) return GF_CODEC;
    ic->max_streams = 64;  // a forged file cannot make the demuxer build thousands of streams
    if (avformat_open_input(&ic, path, nullptr, nullptr) < 0) return GF_DAMAGED;
    if (avformat_find_stream_info(ic, nullptr) < 0) return GF_DAMAGED;
    const AVCodec* dec = nullptr;
    stream = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
    if (stream < 0 || !dec) return GF_DAMAGED;
    if (!withDecoder) return GF_OK;
    cc = avcodec_alloc_context3(dec);
    if (!cc || avcodec_parameters_to_context(cc, ic->streams[stream]->codecpar) < 0) return GF_CODEC;
    cc->max_pixels = kMaxPixels;  // a forged frame size is refused, not allocated
    if (avcodec_open2(cc, dec, nullptr) < 0) return GF_CODEC;
    return GF_OK;
  }
};

}  // namespace

int MovieWrite(const char* path, int frame, int type, const _GFILE_HEADER& h, const Geometry& g,
               const uint8_t* px, int frameCount, uint32_t codecType, uint32_t quality) {
  std::lock_guard<std::mutex> l(g_writersLock);
  std::string key(path);
  if (frame == 0) {
    g_writers.erase(key);
    auto w = std::make_unique<Writer>();
    int r = OpenWriter(*w, path, type, h, g, codecType, quality);
    if (r != GF_OK) {
      w->failed = true;
      return r;
    }
    g_writers[key] = std::move(w);
  }
  auto it = g_writers.find(key);
  if (it == g_writers.end()) return GF_BAD_ARGUMENT;  // frame 0 never came
  Writer& w = *it->second;
  if (frame != w.next || g.width != w.width || g.height != w.height || g.bits != w.bits) {
    w.failed = true;
    g_writers.erase(it);
    return GF_BAD_ARGUMENT;
  }
  Narrow(g, px, w.narrow.data());
  int r = av_frame_make_writable(w.frame) < 0 ? GF_CODEC : GF_OK;
  if (r == GF_OK) {
    const uint8_t* srcData[1] = {w.narrow.data()};
    const int srcStride[1] = {g.width * g.samples};
    sws_scale(w.sws, srcData, srcStride, 0, g.height, w.frame->data, w.frame->linesize);
    w.frame->pts = frame;
    if (avcodec_send_frame(w.cc, w.frame) < 0) r = GF_CODEC;
    else r = w.Drain();
  }
  ++w.next;
  if (r == GF_OK && frame == frameCount - 1) {
    r = w.Flush();
    if (r == GF_OK) r = w.Finish();
  }
  if (r != GF_OK) w.failed = true;
  if (r != GF_OK || frame == frameCount - 1) g_writers.erase(it);  // a failed movie is removed
  return r;
}

namespace {
// The camera text of MPEG-2 user data in a packet, or empty.
std::string UserDataText(const AVPacket* pkt) {
  const uint8_t* d = pkt->data;
  const int n = pkt->size;
  for (int i = 0; i + 8 <= n; ++i) {
    if (memcmp(d + i, kUserDataCode, 4) != 0 || memcmp(d + i + 4, "ZRGF", 4) != 0) continue;
    int end = i + 4;
    while (end + 2 < n && !(d[end] == 0 && d[end + 1] == 0 && d[end + 2] == 1)) ++end;
    if (end + 2 >= n) end = n;
    return std::string(reinterpret_cast<const char*>(d + i + 4), size_t(end - i - 4));
  }
  return {};
}
}  // namespace

// A movie whose run stopped before its last frame (an aborted conversion) is finalised as soon
// as it is read, so that it reads as the frames it holds; a later frame of that run is refused.
namespace {
void FinishAbandoned(const char* path) {
  std::lock_guard<std::mutex> l(g_writersLock);
  g_writers.erase(path);
}
}  // namespace

int MovieHeader(const char* path, _GFILE_HEADER& h, uint32_t* pages) {
  FinishAbandoned(path);
  Reader rd;
  if (FILE* f = fopen(path, "rb")) fclose(f);
  else return GF_CANNOT_OPEN;
  int r = rd.Open(path, false);
  if (r != GF_OK) return r;
  const AVStream* st = rd.ic->streams[rd.stream];
  const AVCodecParameters* par = st->codecpar;
  if (par->width <= 0 || par->height <= 0 || par->width > kMaxSide || par->height > kMaxSide ||
      int64_t(par->width) * par->height > kMaxPixels)
    return GF_DAMAGED;
  h.width = par->width;
  h.height = par->height;
  _GFILE_HEADER t{};
  const AVDictionaryEntry* e = av_dict_get(rd.ic->metadata, "comment", nullptr, 0);
  bool have = e && HeaderFromText(e->value, t);
  // MPEG keeps the camera text in the user data of its first sequence header; the packets are
  // counted on the same pass when the container gives no frame count.
  const bool userData = !have && par->codec_id == AV_CODEC_ID_MPEG2VIDEO;
  int64_t n = st->nb_frames;
  const bool count = pages && n <= 0;
  if (userData || count) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return GF_CODEC;
    int64_t seen = 0;
    bool looking = userData;
    while ((count || (looking && seen < 16)) && av_read_frame(rd.ic, pkt) >= 0) {
      if (pkt->stream_index == rd.stream) {
        ++seen;
        if (looking) {
          std::string text = UserDataText(pkt);
          if (!text.empty()) {
            have = HeaderFromText(text.c_str(), t);
            looking = false;
          }
        }
      }
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (count) n = seen;
  }
  bool colour = have ? t.bitsPerPixel > 16 : par->format != AV_PIX_FMT_GRAY8;
  if (have) {
    h.frameRate = t.frameRate;
    h.cameraType = t.cameraType;
    h.serialNumber = t.serialNumber;
    h.rawCfa = t.rawCfa;
    h.cfaPattern = t.cfaPattern;
    h.source = t.source;
  } else if (st->avg_frame_rate.den > 0 && st->avg_frame_rate.num > 0) {
    h.frameRate = float(av_q2d(st->avg_frame_rate));
  } else if (st->r_frame_rate.den > 0 && st->r_frame_rate.num > 0) {
    h.frameRate = float(av_q2d(st->r_frame_rate));
  }
  h.bitsPerPixel = colour ? 24 : 8;
  if (pages) *pages = uint32_t(n <= 0 ? 0 : n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
  return GF_OK;
}

int MovieRead(const char* path, int page, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst) {
  if (size_t(bytesPerLine) < g.rowBytes || lines < g.height) return GF_TOO_SMALL;
  if (g.bytesPerSample != 1) return GF_UNSUPPORTED;
  FinishAbandoned(path);
  Reader rd;
  int r = rd.Open(path, true);
  if (r != GF_OK) return r;
  if (rd.cc->width != g.width || rd.cc->height != g.height) return GF_DAMAGED;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  int seen = 0;
  r = GF_BAD_ARGUMENT;  // the page is past the end unless found
  bool flushing = false;
  while (pkt && fr) {
    int rc = avcodec_receive_frame(rd.cc, fr);
    if (rc == 0) {
      if (seen++ == page) {
        const AVPixelFormat out = g.samples == 3 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_GRAY8;
        SwsContext* sws = sws_getContext(fr->width, fr->height, AVPixelFormat(fr->format), g.width,
                                         g.height, out, SWS_POINT, nullptr, nullptr, nullptr);
        if (!sws) {
          r = GF_CODEC;
          break;
        }
        SetRanges(sws, AVPixelFormat(fr->format), out, fr->color_range);
        uint8_t* dd[1] = {dst};
        int ds[1] = {bytesPerLine};
        sws_scale(sws, fr->data, fr->linesize, 0, fr->height, dd, ds);
        sws_freeContext(sws);
        r = GF_OK;
        break;
      }
      continue;
    }
    if (rc == AVERROR_EOF) break;
    if (rc != AVERROR(EAGAIN)) {
      r = GF_CODEC;
      break;
    }
    if (flushing) break;
    if (av_read_frame(rd.ic, pkt) < 0) {
      flushing = true;
      avcodec_send_packet(rd.cc, nullptr);
      continue;
    }
    if (pkt->stream_index == rd.stream && avcodec_send_packet(rd.cc, pkt) < 0) {
      av_packet_unref(pkt);
      r = GF_DAMAGED;
      break;
    }
    av_packet_unref(pkt);
  }
  av_frame_free(&fr);
  av_packet_free(&pkt);
  return r;
}

int ListEncoders(EncoderEntry* out, int capacity) {
  int n = 0;
  // MOV's list (default first), then the AVI codes MOV does not have.
  for (bool mov : {true, false}) {
    for (const Candidate& k : CandidatesOf(mov)) {
      bool merged = false;
      for (int i = 0; i < n && !merged; ++i)
        if (out[i].fourcc == k.fourcc) {
          (mov ? out[i].inMov : out[i].inAvi) = true;
          merged = true;
        }
      if (merged) continue;
      if (n >= capacity) return n;
      EncoderEntry& e = out[n++];
      e.fourcc = k.fourcc;
      const char* name = k.codec->long_name && *k.codec->long_name ? k.codec->long_name : k.codec->name;
      snprintf(e.name, 32, "%s", name);  // compressor names are at most 31 characters
      e.inMov = mov;
      e.inAvi = !mov;
    }
  }
  // Long names cut to the same text (the variants of one codec) in one container's list are
  // told apart by the encoders' short names.
  std::vector<bool> shared(size_t(n), false);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (strcmp(out[i].name, out[j].name) == 0 && ((out[i].inMov && out[j].inMov) || (out[i].inAvi && out[j].inAvi)))
        shared[size_t(i)] = shared[size_t(j)] = true;
  for (int x = 0; x < n; ++x)
    if (shared[size_t(x)])
      if (const AVCodec* c = EncoderFor(out[x].fourcc, out[x].inMov)) snprintf(out[x].name, 32, "%s", c->name);
  return n;
}

}  // namespace imf
