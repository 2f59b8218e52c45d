/* zr_example: a tour of the driver's C interface.
 *
 *   zr_example RECORDING OUTPUT    RECORDING: a RAW recording folder to open as a camera
 *                                  OUTPUT: a new folder to download it into
 *   zr_example OUTPUT              the first camera found on the network instead
 *
 * It loads the driver, lists the cameras (and the recordings beside RECORDING), opens one,
 * prints its information, selects the recorded range (on a real camera it first records 16
 * frames with 4 before the trigger and waits for the recording to end),
 * downloads the range frame by frame as a RAW recording into OUTPUT, reopens that
 * recording and reads its first frame back. Exit status 0 when every step succeeded. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "ZirraDrv.h"


/* A failed call ends main through its clean-up, which frees and closes what is open. */
#define CHECK(call)                                                        \
  do {                                                                     \
    ZR_ERROR r_ = (call);                                                  \
    if (r_ != ZR_ERROR_NONE) {                                             \
      fprintf(stderr, "%s failed: %d\n", #call, (int)r_);                  \
      goto done;                                                           \
    }                                                                      \
  } while (0)

static void PrintInfo(ZR_HANDLE cam) {
  static const struct {
    ZR_INFO key;
    const char* name;
  } keys[] = {{ZR_INFO_CAMERA_MODEL, "camera type"}, {ZR_INFO_SERIAL, "serial number"},
              {ZR_INFO_CFW_VERSION, "controller firmware"}, {ZR_INFO_SNS_WIDTH, "sensor width"},
              {ZR_INFO_SNS_HEIGHT, "sensor height"}, {ZR_INFO_LINK, "link"}};
  for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
    uint32_t v1 = 0, v2 = 0;
    if (ZrGetCameraInfo(cam, keys[i].key, &v1, &v2) == ZR_ERROR_NONE) printf("  %-20s %u\n", keys[i].name, v1);
  }
}

/* Downloads frames 0 .. frames-1 of cam into <folder>/<name>. Compressed recordings (the P
 * family of the older design) address each frame by its own address from the camera's
 * address list, oldest first; all others by the recording's start and the frame's index. */
static int Download(ZR_HANDLE cam, const char* basePath, uint32_t frames, const uint64_t* addresses) {
  for (uint32_t seq = 0; seq < frames; ++seq) {
    const uint64_t a = addresses ? addresses[seq] : 0;
    ZR_ERROR r = ZrMemoryDownloadRawFrame(cam, basePath, (uint32_t)a, (uint32_t)(a >> 32), addresses ? 0 : seq, seq,
                                          frames);
    if (r != ZR_ERROR_NONE) {
      fprintf(stderr, "download of frame %u of %u failed: %d\n", seq, frames, (int)r);
      return 1;
    }
  }
  return 0;
}

static void SleepMs(unsigned ms) {
  struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* True for cameras whose recordings are compressed: types 18-20, 23, 25 of the older design. */
static int CompressedRecording(ZR_HANDLE cam) {
  uint32_t type = 0, newDesign = 0, v2 = 0;
  if (ZrGetCameraInfo(cam, ZR_INFO_CAMERA_MODEL, &type, &v2) != ZR_ERROR_NONE) return 0;
  ZrGetCameraInfo(cam, ZR_INFO_NEW_DESIGN, &newDesign, &v2);
  return !newDesign && (type == 18 || type == 19 || type == 20 || type == 23 || type == 25);
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s [RECORDING] OUTPUT\n", argv[0]);
    return 2;
  }
  const char* recording = argc == 3 ? argv[1] : NULL;
  const char* output = argv[argc - 1];
  uint16_t major = 0, minor = 0, build = 0;
  int status = 1;
  int loaded = 0;
  ZR_HANDLE cam = NULL;
  uint64_t* addresses = NULL;
  uint8_t* frame = NULL;
  uint32_t frames = 0;
  _ZR_SETTINGS settings;
  _ZR_ENUMITEM items[16];
  uint32_t count = 16;
  char tracePath[1100];
  char base[1100];

  CHECK(ZrLoadDriver(0));
  loaded = 1;
  /* Every call of the interface is traced to OUTPUT.trace.txt. */
  snprintf(tracePath, sizeof tracePath, "%s.trace.txt", output);
  ZrEnableDiagnosticTrace(NULL, tracePath, 1);
  ZrGetVersion(&major, &minor, &build);
  printf("ZirraDrv %u.%u.%u\n", major, minor, build);

  /* Discovery: the recordings beside RECORDING (filter 0x10000), or the cameras. */
  uint32_t filter = 0xFFFF;
  if (recording) {
    char parent[1024];
    snprintf(parent, sizeof parent, "%s", recording);
    char* cut = strrchr(parent, '/');
    if (cut) *cut = 0;
    CHECK(ZrPreConfigCamera(NULL, ZR_PRE_RAW_FOLDER, parent, NULL));
    filter = 0x10000;
  }
  CHECK(ZrEnumCameras(items, &count, filter));
  printf("found %u:\n", count);
  for (uint32_t i = 0; i < count; ++i)
    printf("  id %08X type %u serial %u \"%s\"\n", items[i].CameraID, items[i].CameraType, items[i].SerialNumber,
           items[i].Name);

  if (recording) {
    CHECK(ZrOpenRawCamera(recording, &cam));
  } else {
    if (count == 0) {
      fprintf(stderr, "no camera found\n");
      goto done;
    }
    CHECK(ZrOpenCamera(items[0].CameraID, &cam));
  }
  printf("opened:\n");
  PrintInfo(cam);

  memset(&settings, 0, sizeof settings);
  settings.Size = ZR_SETTINGS_SIZE;
  CHECK(ZrReadCameraSettings(cam, &settings));
  /* The settings read back become the active ones (the download's frame geometry). */
  ZR_ERROR refreshed = ZrRefreshCameraSettings(cam, &settings);
  if (refreshed != ZR_ERROR_NONE) printf("settings not applied: %d\n", (int)refreshed);
  CHECK(ZrGetParameter(cam, &settings, ZR_PARAM_FRAMES, &frames));
  if (!recording) {
    /* A real camera records a short sequence first: 16 frames, 4 of them before the trigger.
     * The pre-trigger frames are given time to arrive (a few frame periods), then the trigger;
     * the recording ends by itself once the post-trigger frames are in memory. */
    frames = 16;
    /* Frames before the trigger need circular recording. */
    if (ZrSetParameter(cam, &settings, ZR_PARAM_REC_MODE, 1) == ZR_ERROR_NONE)
      CHECK(ZrRefreshCameraSettings(cam, &settings));
    CHECK(ZrMemoryStartGrab(cam, 0, 0, frames, 4, NULL, 0, NULL));
    uint32_t periodNs = 0;
    ZrGetParameter(cam, &settings, ZR_PARAM_PERIOD, &periodNs);
    unsigned wait = (unsigned)((uint64_t)periodNs * 8 / 1000000u);
    SleepMs(wait < 100 ? 100 : wait);
    CHECK(ZrTrigger(cam));
    uint32_t busy = 0, state = 0;
    for (int i = 0; i < 1000; ++i) {
      CHECK(ZrGetCameraStatus(cam, &busy, &state, NULL, NULL, NULL));
      if (state == ZR_STATE_FINISHED) break;
      SleepMs(10);
    }
    if (state != ZR_STATE_FINISHED) {
      fprintf(stderr, "the recording did not end (state %u)\n", state);
      goto done;
    }
    uint32_t position = 0;
    CHECK(ZrMemoryReadTriggerPosition(cam, NULL, NULL, &position, NULL));
    printf("recorded %u frames, trigger in memory slot %u\n", frames, position);
    if (CompressedRecording(cam)) {
      /* The ring holds one slot more than the frames it keeps. */
      addresses = calloc(frames + 1, sizeof *addresses);
      if (!addresses) goto done;
      CHECK(ZrGetAddressList(cam, 0, frames + 1, addresses));
    }
  }
  printf("range: %u frames, %ux%u\n", frames, settings.RoiWidth, settings.RoiHeight);
  if (frames == 0) {
    fprintf(stderr, "nothing recorded\n");
    goto done;
  }

  mkdir(output, 0755);
  snprintf(base, sizeof base, "%s/Image", output);
  if (Download(cam, base, frames, addresses)) goto done;
  printf("downloaded %u frames to %s\n", frames, output);
  ZR_HANDLE recorded = cam;
  cam = NULL;
  CHECK(ZrCloseCamera(recorded));

  /* The download reopened as a camera, its first frame read back. */
  CHECK(ZrOpenRawCamera(output, &cam));
  memset(&settings, 0, sizeof settings);
  settings.Size = ZR_SETTINGS_SIZE;
  CHECK(ZrReadCameraSettings(cam, &settings));
  ZrRefreshCameraSettings(cam, &settings);
  uint32_t bytes = 0;
  CHECK(ZrGetParameter(cam, &settings, ZR_PARAM_IMAGE_BYTES, &bytes));
  /* Room for the largest output format the settings allow. */
  const size_t room = (size_t)bytes + (size_t)settings.RoiWidth * settings.RoiHeight * 8 + 4096;
  frame = calloc(room, 1);
  if (!frame) goto done;
  CHECK(ZrMemoryReadFrame(cam, 0, 0, 0, frame));
  uint32_t sum = 0;
  for (uint32_t i = 0; i < bytes && i < room; ++i) sum = sum * 31u + frame[i];
  printf("frame 0 read back: %u bytes, checksum %08X\n", bytes, sum);
  status = 0;

done:
  free(frame);
  free(addresses);
  if (cam && ZrCloseCamera(cam) != ZR_ERROR_NONE) status = 1;
  if (loaded && ZrUnloadDriver() != ZR_ERROR_NONE) status = 1;
  return status;
}
