/*
 * Implements a buffer pool whose frames live in memory from the share-buffer service. Configuring
 * the pool fixes the frame layout in self->info; each allocation then requests that many bytes,
 * wraps the descriptor as a GstMemory and attaches a ShareRecord to it. The record marks the
 * memory as a share buffer and gives the buffer back to the service when the memory is freed. A
 * reference-counted ShareService keeps the service handle alive until the pool and the last record
 * have let go of it.
 */
#include "nerktnr_share_pool.h"

#include <gst/allocators/allocators.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "nerk_share_buffer.h"
#include "nerktnr_log.h"

#define GST_CAT_DEFAULT nerktnr_debug

enum { kCpuReadWrite = 3, kRowAlign = 64, kChromaOffsetAlign = 128 };

/* One allocation handle of the service, shared by a pool and every buffer it gave out: the
 * buffers may outlive the pool downstream, and the service frees a handle only once all its
 * buffers are gone. */
typedef struct {
  /* One reference for the pool and one for each live record; counted atomically because buffers
     may be freed on other threads. */
  gint refs;
  void* handle;
} ShareService;

/* What a pool's memory holds of the service; attached to the memory, freed with it. */
typedef struct {
  ShareService* service;
  gint32 fd;
  void* addr;
} ShareRecord;

struct _NerkTnrSharePool {
  GstBufferPool parent;
  /* Set by nerktnr_share_pool_new only after construction, so it is still NULL in the instance
     init. */
  ShareService* service;
  GstAllocator* dmabuf_allocator;
  GstAllocator* fd_allocator;
  GstVideoInfo info;
  /* Whether the configuration asked for video meta; it decides both the padded layout and whether
     buffers carry the meta describing it. */
  gboolean video_meta;
  gboolean force_dmabuf;
};

G_DEFINE_TYPE(NerkTnrSharePool, nerktnr_share_pool, GST_TYPE_BUFFER_POOL)

static GQuark share_quark(void) { return g_quark_from_static_string("nerktnr-share-buffer"); }

static ShareService* service_new(void) {
  void* handle = nerkCreateShareBufAllocHandler();
  if (handle == NULL) return NULL;
  ShareService* s = g_new0(ShareService, 1);
  s->refs = 1;
  s->handle = handle;
  return s;
}

static ShareService* service_ref(ShareService* s) {
  g_atomic_int_inc(&s->refs);
  return s;
}

/* The last holder releases the handle. A failed release is only logged, and the structure is freed
   regardless. */
static void service_unref(ShareService* s) {
  if (!g_atomic_int_dec_and_test(&s->refs)) return;
  const int rc = nerkReleaseShareBufAllocHandler(&s->handle);
  if (rc != 0) GST_WARNING("share-buffer allocation handle not released (%d)", rc);
  g_free(s);
}

/* The buffer must go back before the reference is dropped: this may be the last one, and the
   release needs the handle. */
static void share_record_free(gpointer data) {
  ShareRecord* r = data;
  const int rc = nerkShareBufRelease(&r->service->handle, &r->fd, &r->addr);
  if (rc != 0) GST_WARNING("share buffer not released (%d)", rc);
  service_unref(r->service);
  g_free(r);
}

/* A dma-buf's descriptor links to "/dmabuf:<name>" (older kernels: "anon_inode:dmabuf"); a
 * memfd stand-in to "/memfd:...". */
static gboolean fd_is_dmabuf(gint fd) {
  char path[64], target[128];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(path, target, sizeof target - 1);
  /* An unreadable link counts as "not a dma-buf", so the descriptor gets wrapped as plain
     file-descriptor memory. */
  if (n <= 0) return FALSE;
  /* readlink writes no terminator; the size passed above keeps one byte free for it. */
  target[n] = '\0';
  return strstr(target, "dmabuf") != NULL;
}

/* Replaces the default layout in place. A 1080x1920 NV12 frame gets a pitch of 1088, chroma at
   1088 * 1920 = 2088960, and a size of 2088960 + 1088 * 960 = 3133440 bytes. */
void nerktnr_share_layout_padded(GstVideoInfo* info) {
  const gint bps = GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_P010_10LE ? 2 : 1;
  const gint width = GST_VIDEO_INFO_WIDTH(info), height = GST_VIDEO_INFO_HEIGHT(info);
  const gsize pitch = (gsize)((width * bps + kRowAlign - 1) / kRowAlign * kRowAlign);
  gsize rows = (gsize)height;
  while (pitch * rows % kChromaOffsetAlign != 0) ++rows;
  info->stride[0] = info->stride[1] = (gint)pitch;
  info->offset[0] = 0;
  info->offset[1] = pitch * rows;
  info->size = info->offset[1] + pitch * (gsize)(height / 2);
}

gboolean nerktnr_is_share_memory(GstMemory* mem) {
  return gst_mini_object_get_qdata(GST_MINI_OBJECT(mem), share_quark()) != NULL;
}

/* Does nothing for memory that is not a share buffer, so callers need not test first. A failure is
   logged but not reported to the caller. */
void nerktnr_share_memory_sync(GstMemory* mem, gboolean start) {
  ShareRecord* r = gst_mini_object_get_qdata(GST_MINI_OBJECT(mem), share_quark());
  if (r == NULL) return;
  const int rc = start ? nerkShareBufCPUSyncStart(r->service->handle, r->fd, kCpuReadWrite, 0, 0)
                       : nerkShareBufCPUSyncEnd(r->service->handle, r->fd, kCpuReadWrite, 0, 0);
  if (rc != 0) GST_WARNING("CPU access window of share buffer %d: %d", r->fd, rc);
}

static const gchar** share_pool_get_options(GstBufferPool* pool) {
  (void)pool;
  static const gchar* options[] = {GST_BUFFER_POOL_OPTION_VIDEO_META, NULL};
  return options;
}

/* Computes the frame layout from the caps and overrides the buffer size the caller put into the
   configuration, while the minimum and maximum counts pass through. Unusable caps or an oversized
   frame are refused before the parent class sees the configuration. */
static gboolean share_pool_set_config(GstBufferPool* pool, GstStructure* config) {
  NerkTnrSharePool* self = NERKTNR_SHARE_POOL(pool);
  GstCaps* caps = NULL;
  guint size = 0, min = 0, max = 0;
  GstVideoInfo info;
  if (!gst_buffer_pool_config_get_params(config, &caps, &size, &min, &max) || caps == NULL ||
      !gst_video_info_from_caps(&info, caps)) {
    GST_WARNING_OBJECT(pool, "configuration without video caps");
    return FALSE;
  }
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
  /* Even sizes are required because the chroma has half the height and its rows consist of whole
     U,V pairs. */
  if ((format != GST_VIDEO_FORMAT_NV12 && format != GST_VIDEO_FORMAT_P010_10LE) ||
      GST_VIDEO_INFO_WIDTH(&info) % 2 != 0 || GST_VIDEO_INFO_HEIGHT(&info) % 2 != 0) {
    GST_WARNING_OBJECT(pool, "caps %" GST_PTR_FORMAT " are not even-sized NV12 or P010_10LE", caps);
    return FALSE;
  }
  self->video_meta = gst_buffer_pool_config_has_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
  /* Padding is applied only when a meta can describe it; a consumer that ignores metas would
     assume the default offsets and read the chroma from the wrong place. */
  if (self->video_meta) nerktnr_share_layout_padded(&info);
  GstCapsFeatures* features = gst_caps_get_features(caps, 0);
  self->force_dmabuf =
      features != NULL && gst_caps_features_contains(features, GST_CAPS_FEATURE_MEMORY_DMABUF);
  self->info = info;
  /* The library's plane sizes are 32-bit signed, and the size is narrowed to guint below. */
  if (info.size > G_MAXINT32) {
    GST_WARNING_OBJECT(pool, "frames of %" G_GSIZE_FORMAT " bytes are too large", info.size);
    return FALSE;
  }
  /* Must precede the parent's set_config, which takes the buffer size from this structure. */
  gst_buffer_pool_config_set_params(config, caps, (guint)info.size, min, max);
  return GST_BUFFER_POOL_CLASS(nerktnr_share_pool_parent_class)->set_config(pool, config);
}

/* Allocates one share buffer of the configured size and wraps it. Ownership moves step by step:
   first to the record, then with the record to the memory, and finally with the memory to the
   GstBuffer, so freeing the memory undoes the whole chain. */
static GstFlowReturn share_pool_alloc_buffer(GstBufferPool* pool, GstBuffer** buffer,
                                             GstBufferPoolAcquireParams* params) {
  (void)params;
  NerkTnrSharePool* self = NERKTNR_SHARE_POOL(pool);
  const gsize size = self->info.size;
  gint32 fd = -1;
  void* addr = NULL;
  const int rc = nerkShareBufAlloc(&self->service->handle, size, &fd, &addr);
  if (rc != 0) {
    GST_ERROR_OBJECT(pool, "share-buffer allocation of %" G_GSIZE_FORMAT " bytes failed (%d)", size,
                     rc);
    return GST_FLOW_ERROR;
  }
  ShareRecord* record = g_new0(ShareRecord, 1);
  /* A reference of the record's own lets the buffer be released properly even after the pool is
     gone. */
  record->service = service_ref(self->service);
  record->fd = fd;
  record->addr = addr;
  /* The record owns the descriptor: the memory neither closes it nor maps it more than once. */
  const GstFdMemoryFlags flags = GST_FD_MEMORY_FLAG_DONT_CLOSE | GST_FD_MEMORY_FLAG_KEEP_MAPPED;
  GstMemory* mem =
      (self->force_dmabuf || fd_is_dmabuf(fd))
          ? gst_dmabuf_allocator_alloc_with_flags(self->dmabuf_allocator, fd, size, flags)
          : gst_fd_allocator_alloc(self->fd_allocator, fd, size, flags);
  if (mem == NULL) {
    /* The record is not attached to anything yet, so it is freed by hand, which also returns the
       share buffer and the service reference. */
    share_record_free(record);
    GST_ERROR_OBJECT(pool, "share buffer %d could not be wrapped as memory", fd);
    return GST_FLOW_ERROR;
  }
  gst_mini_object_set_qdata(GST_MINI_OBJECT(mem), share_quark(), record, share_record_free);
  *buffer = gst_buffer_new();
  gst_buffer_append_memory(*buffer, mem);
  if (self->video_meta) {
    gst_buffer_add_video_meta_full(
        *buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&self->info),
        GST_VIDEO_INFO_WIDTH(&self->info), GST_VIDEO_INFO_HEIGHT(&self->info),
        GST_VIDEO_INFO_N_PLANES(&self->info), self->info.offset, self->info.stride);
  }
  return GST_FLOW_OK;
}

static void share_pool_finalize(GObject* object) {
  NerkTnrSharePool* self = NERKTNR_SHARE_POOL(object);
  /* Memory still in use downstream holds its own reference to its allocator, so the pool can drop
     these here. */
  gst_clear_object(&self->dmabuf_allocator);
  gst_clear_object(&self->fd_allocator);
  G_OBJECT_CLASS(nerktnr_share_pool_parent_class)->finalize(object);
  /* After the parent has freed the buffers it still held. */
  if (self->service) service_unref(self->service);
}

static void nerktnr_share_pool_class_init(NerkTnrSharePoolClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = share_pool_finalize;
  GstBufferPoolClass* pool_class = GST_BUFFER_POOL_CLASS(klass);
  pool_class->get_options = share_pool_get_options;
  pool_class->set_config = share_pool_set_config;
  pool_class->alloc_buffer = share_pool_alloc_buffer;
}

static void nerktnr_share_pool_init(NerkTnrSharePool* self) {
  self->dmabuf_allocator = gst_dmabuf_allocator_new();
  self->fd_allocator = gst_fd_allocator_new();
}

/* Obtains the handle first, so a refusing service yields NULL and no half-built pool. The floating
   reference is sunk, and the caller owns the one returned. */
GstBufferPool* nerktnr_share_pool_new(void) {
  ShareService* service = service_new();
  if (service == NULL) {
    GST_ERROR("the share-buffer service gave no allocation handle");
    return NULL;
  }
  NerkTnrSharePool* pool = g_object_new(NERKTNR_TYPE_SHARE_POOL, NULL);
  pool->service = service;
  return GST_BUFFER_POOL(gst_object_ref_sink(pool));
}
