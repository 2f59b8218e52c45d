// Movie files of the image-file library over FFmpeg: AVI (Motion JPEG, or the chosen codec),
// MPEG (MPEG-2) and MOV (the chosen codec). Frames are written one call at a time on one path;
// the writer of a path lives from frame 0 to the last frame. Movies hold 8 bits per sample:
// deeper frames are narrowed on writing and read back as 8-bit grey or 24-bit colour. The
// camera fields travel in the container's comment.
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
#include <libswscale/swscale.h>
}

#include "imf_internal.h"
#include "os_fs.h"

namespace imf {
namespace {

uint32_t TagToFourCC(unsigned tag) {  // FFmpeg keeps the first character in the low byte
  return CodecFourCC(char(tag & 0xFF), char((tag >> 8) & 0xFF), char((tag >> 16) & 0xFF), char(tag >> 24));
}

const AVCodec* EncoderFor(uint32_t fourcc, bool mov) {
  const AVCodecTag* const tables[] = {mov ? avformat_get_mov_video_tags() : avformat_get_riff_video_tags(), nullptr};
  void* it = nullptr;
  while (const AVCodec* c = av_codec_iterate(&it)) {
    if (!av_codec_is_encoder(c) || c->type != AVMEDIA_TYPE_VIDEO) continue;
    if (c->capabilities & (AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_EXPERIMENTAL)) continue;
    unsigned tag = av_codec_get_tag(tables, c->id);
    if (tag && TagToFourCC(tag) == fourcc) return c;
  }
  return nullptr;
}

// The movie's output: a file opened without following a link planted at its path, written
// by FFmpeg through these callbacks.
int FileWrite(void* opaque, uint8_t* buf, int n) {
  return std::fwrite(buf, 1, size_t(n), static_cast<FILE*>(opaque)) == size_t(n) ? n : AVERROR(EIO);
}
int64_t FileSeek(void* opaque, int64_t offset, int whence) {
  FILE* f = static_cast<FILE*>(opaque);
  if (whence & AVSEEK_SIZE) {
    const off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return AVERROR(EIO);
    const off_t size = ftello(f);
    fseeko(f, here, SEEK_SET);
    return size;
  }
  if (fseeko(f, offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(EIO);
  return ftello(f);
}

struct Writer {
  FILE* file = nullptr;
  AVFormatContext* oc = nullptr;
  AVCodecContext* cc = nullptr;
  AVStream* st = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  int width = 0, height = 0, bits = 0, next = 0;
  bool headerWritten = false;
  int64_t lastDts = AV_NOPTS_VALUE;
  std::vector<uint8_t> narrow;
  ~Writer() {
    if (oc && headerWritten) av_write_trailer(oc);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&cc);
    if (oc && oc->pb) {
      avio_flush(oc->pb);
      av_freep(&oc->pb->buffer);
      avio_context_free(&oc->pb);
    }
    avformat_free_context(oc);
    if (file) std::fclose(file);
  }
  int Drain() {
    while (true) {
      int r = avcodec_receive_packet(cc, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return GF_OK;
      if (r < 0) return GF_CODEC;
      av_packet_rescale_ts(pkt, cc->time_base, st->time_base);
      // A container may round the rate into a coarser time base; keep the stamps rising.
      if (pkt->dts != AV_NOPTS_VALUE && lastDts != AV_NOPTS_VALUE && pkt->dts <= lastDts) {
        const int64_t shift = lastDts + 1 - pkt->dts;
        pkt->dts += shift;
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += shift;
      }
      lastDts = pkt->dts;
      pkt->stream_index = st->index;
      if (av_interleaved_write_frame(oc, pkt) < 0) return GF_CODEC;
    }
  }
};

std::mutex g_writersLock;
std::map<std::string, std::unique_ptr<Writer>> g_writers;

struct Quiet {
  Quiet() { av_log_set_level(AV_LOG_QUIET); }
};
const Quiet g_quiet;

int OpenWriter(Writer& w, const char* path, int type, const _GFILE_HEADER& h, const Geometry& g,
               uint32_t fourcc, uint32_t quality) {
  const char* format = type == GFT_MOV ? "mov" : type == GFT_MPEG ? "mpeg" : "avi";
  const AVCodec* codec = nullptr;
  if (type == GFT_MPEG) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  else if (type == GFT_AVI) codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  else codec = EncoderFor(fourcc, type == GFT_MOV);
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return GF_CODEC;
  if (avformat_alloc_output_context2(&w.oc, nullptr, format, path) < 0 || !w.oc) return GF_CANNOT_OPEN;
  w.st = avformat_new_stream(w.oc, nullptr);
  w.cc = avcodec_alloc_context3(codec);
  w.frame = av_frame_alloc();
  w.pkt = av_packet_alloc();
  if (!w.st || !w.cc || !w.frame || !w.pkt) return GF_CODEC;
  const AVPixelFormat src = g.samples == 3 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_GRAY8;
  AVPixelFormat fmt = codec->pix_fmts ? avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, src, 0, nullptr) : src;
  int fps = h.frameRate >= 1.0f && h.frameRate < 100000.0f ? int(h.frameRate + 0.5f) : 25;
  if (type == GFT_MPEG) fps = 25;  // MPEG-2 knows only its standard rates
  w.cc->width = g.width;
  w.cc->height = g.height;
  w.cc->pix_fmt = fmt;
  w.cc->time_base = AVRational{1, fps};
  w.cc->framerate = AVRational{fps, 1};
  w.cc->gop_size = 12;
  w.cc->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  if (quality > 10000) quality = 10000;
  w.cc->flags |= AV_CODEC_FLAG_QSCALE;
  w.cc->global_quality = FF_QP2LAMBDA * int(2 + (10000 - quality) * 29 / 10000);
  if (w.oc->oformat->flags & AVFMT_GLOBALHEADER) w.cc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(w.cc, codec, nullptr) < 0) return GF_CODEC;
  if (avcodec_parameters_from_context(w.st->codecpar, w.cc) < 0) return GF_CODEC;
  w.st->time_base = w.cc->time_base;
  av_dict_set(&w.oc->metadata, "comment", HeaderToText(h).c_str(), 0);
  if (!(w.oc->oformat->flags & AVFMT_NOFILE)) {
    w.file = OS_FsOpenNoFollow(path, "w+b");
    if (!w.file) return GF_CANNOT_OPEN;
    constexpr int kBlock = 65536;
    auto* block = static_cast<unsigned char*>(av_malloc(kBlock));
    if (!block) return GF_CODEC;
    w.oc->pb = avio_alloc_context(block, kBlock, 1, w.file, nullptr, FileWrite, FileSeek);
    if (!w.oc->pb) {
      av_free(block);
      return GF_CODEC;
    }
  }
  if (avformat_write_header(w.oc, nullptr) < 0) return GF_CODEC;
  w.headerWritten = true;
  w.frame->format = fmt;
  w.frame->width = g.width;
  w.frame->height = g.height;
  if (av_frame_get_buffer(w.frame, 0) < 0) return GF_CODEC;
  w.sws = sws_getContext(g.width, g.height, src, g.width, g.height, fmt, SWS_POINT, nullptr, nullptr, nullptr);
  if (!w.sws) return GF_CODEC;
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
    if (avformat_open_input(&ic, path, nullptr, nullptr) < 0) return GF_DAMAGED;
    if (avformat_find_stream_info(ic, nullptr) < 0) return GF_DAMAGED;
    const AVCodec* dec = nullptr;
    stream = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
    if (stream < 0 || !dec) return GF_DAMAGED;
    if (!withDecoder) return GF_OK;
    cc = avcodec_alloc_context3(dec);
    if (!cc || avcodec_parameters_to_context(cc, ic->streams[stream]->codecpar) < 0) return GF_CODEC;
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
    if (r != GF_OK) return r;
    g_writers[key] = std::move(w);
  }
  auto it = g_writers.find(key);
  if (it == g_writers.end()) return GF_BAD_ARGUMENT;  // frame 0 never came
  Writer& w = *it->second;
  if (frame != w.next || g.width != w.width || g.height != w.height || g.bits != w.bits) {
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
    if (avcodec_send_frame(w.cc, nullptr) < 0) r = GF_CODEC;
    else r = w.Drain();
    g_writers.erase(it);  // writes the trailer and closes the file
  } else if (r != GF_OK) {
    g_writers.erase(it);
  }
  return r;
}

int MovieHeader(const char* path, _GFILE_HEADER& h, uint32_t* pages) {
  Reader rd;
  if (FILE* f = fopen(path, "rb")) fclose(f);
  else return GF_CANNOT_OPEN;
  int r = rd.Open(path, false);
  if (r != GF_OK) return r;
  const AVStream* st = rd.ic->streams[rd.stream];
  const AVCodecParameters* par = st->codecpar;
  if (par->width <= 0 || par->height <= 0 || par->width > kMaxSide || par->height > kMaxSide) return GF_DAMAGED;
  h.width = par->width;
  h.height = par->height;
  _GFILE_HEADER t{};
  const AVDictionaryEntry* e = av_dict_get(rd.ic->metadata, "comment", nullptr, 0);
  bool have = e && HeaderFromText(e->value, t);
  bool colour = have ? t.bitsPerPixel > 16 : par->format != AV_PIX_FMT_GRAY8;
  if (have) {
    h.frameRate = t.frameRate;
    h.cameraType = t.cameraType;
    h.serialNumber = t.serialNumber;
    h.rawCfa = t.rawCfa;
    h.cfaPattern = t.cfaPattern;
    h.source = t.source;
  } else if (st->avg_frame_rate.den > 0) {
    h.frameRate = float(av_q2d(st->avg_frame_rate));
  }
  h.bitsPerPixel = colour ? 24 : 8;
  if (pages) {
    int64_t n = st->nb_frames;
    if (n <= 0) {  // count the stream's packets
      n = 0;
      AVPacket* pkt = av_packet_alloc();
      if (!pkt) return GF_CODEC;
      while (av_read_frame(rd.ic, pkt) >= 0) {
        if (pkt->stream_index == rd.stream) ++n;
        av_packet_unref(pkt);
      }
      av_packet_free(&pkt);
    }
    *pages = uint32_t(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
  }
  return GF_OK;
}

int MovieRead(const char* path, int page, const Geometry& g, int bytesPerLine, int lines, uint8_t* dst) {
  if (size_t(bytesPerLine) < g.rowBytes || lines < g.height) return GF_TOO_SMALL;
  if (g.bytesPerSample != 1) return GF_UNSUPPORTED;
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
  const AVCodecTag* const movTags[] = {avformat_get_mov_video_tags(), nullptr};
  const AVCodecTag* const aviTags[] = {avformat_get_riff_video_tags(), nullptr};
  void* it = nullptr;
  int n = 0;
  while (const AVCodec* c = av_codec_iterate(&it)) {
    if (n >= capacity) break;
    if (!av_codec_is_encoder(c) || c->type != AVMEDIA_TYPE_VIDEO) continue;
    if (c->capabilities & (AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_EXPERIMENTAL)) continue;
    unsigned mov = av_codec_get_tag(movTags, c->id), avi = av_codec_get_tag(aviTags, c->id);
    if (!mov && !avi) continue;
    EncoderEntry& e = out[n++];
    e.fourcc = TagToFourCC(mov ? mov : avi);
    const char* name = c->long_name && *c->long_name ? c->long_name : c->name;
    snprintf(e.name, 32, "%s", name);  // compressor names are at most 31 characters
    e.inMov = mov != 0 && TagToFourCC(mov) == e.fourcc;
    e.inAvi = avi != 0 && TagToFourCC(avi) == e.fourcc;
  }
  return n;
}

}  // namespace imf
