/* nerktnr: each frame through nerkTnrProcess, the planes handed over by descriptor.
 *
 * Input memory that is dma-buf memory or a share buffer (of the pool this element proposes
 * upstream) goes to the library as it is; any other memory is copied once into a share buffer
 * of the element's own pool (the "copies" property counts those frames). The output always
 * comes from a share-buffer pool of the element.
 *
 * The library restarts the filter (the frame is copied through and becomes the reference) when
 * its frame index jumps by two or more. The element keeps that index itself: consecutive
 * frames step it by one, and a gap in the stream's frame numbers (buffer offsets when the
 * buffers are numbered frame by frame, else the timestamps at the caps' frame rate), a DISCONT
 * buffer, a flush, a caps change or the filter being enabled again step it by two. */
#include "gstnerktnr.h"

#include <errno.h>
#include <glib/gstdio.h>
#include <gst/allocators/allocators.h>
#include <gst/video/video.h>

#include "nerk_tnr.h"
#include "nerktnr_image.h"
#include "nerktnr_log.h"
#include "nerktnr_share_pool.h"

/* The GST_*_OBJECT logging macros below write to this category. */
#define GST_CAT_DEFAULT nerktnr_debug

/* The library takes sides of 2 to 32760 samples. */
#define NERKTNR_CAPS_BODY                                               \
  "format = (string) { NV12, P010_10LE }, width = (int) [ 2, 32760 ], " \
  "height = (int) [ 2, 32760 ], framerate = (fraction) [ 0/1, MAX ]"
/* Two alternatives with the same body: plain system memory and the DMABuf caps feature. A
   framerate of 0/1 is accepted too; such a stream has no timestamp-based frame number (see
   stream_position). */
#define NERKTNR_CAPS                                                                \
  "video/x-raw, " NERKTNR_CAPS_BODY "; video/x-raw(" GST_CAPS_FEATURE_MEMORY_DMABUF \
  "), " NERKTNR_CAPS_BODY

/* The library's code for a frame whose GPU work failed: it comes out unfiltered, usable. */
enum { kGpuFrameFailed = 9 };

/* GObject property ids start at 1, so PROP_0 is only a placeholder and is never installed. */
enum { PROP_0, PROP_CONFIG, PROP_CACHE_DIR, PROP_BYPASS, PROP_ENABLED, PROP_COPIES };

/* Two groups of fields with different rules. The properties may be set or read from application
   threads, so they are touched under the object lock. The streaming state is used without that
   lock; only restart is also written from the property setter, hence the atomic access to it. */
struct _GstNerkTnr {
  GstVideoFilter parent;

  /* Properties, under the object lock. */
  gchar* config;
  gchar* cache_dir;
  gboolean bypass;
  gboolean enabled;
  /* Incremented on the streaming thread by copy_into_share_buffer and read by the property getter,
     so both sides take the lock. */
  guint64 copies;

  /* Streaming state. */
  TnrHandle* handle;
  /* TRUE between a successful nerkTnrInit and uninit_handle. The transform refuses frames while it
     is FALSE. */
  gboolean initialised;
  /* The input format and size the library was last initialised for. set_info compares new caps
     with it to decide whether a new nerkTnrInit is needed. */
  GstVideoInfo init_info;
  /* Shared by the calls into the library: each one is bracketed by nerktnr_log_begin and
     nerktnr_log_end on it, and first_error is read afterwards for the message. */
  NerkTnrLogCall call;
  /* The error text of nerkTnrCreate, kept apart because call is used again by the later library
     calls while nerkTnrInit still needs to report this reason. */
  gchar create_error[512];
  /* Owned and activated by the element, unlike the output pool, which is handed to the base class
     through the allocation query. NULL until decide_allocation has succeeded. */
  GstBufferPool* copy_pool;
  gint restart; /* atomic: the next frame starts a new sequence */
  /* FALSE when the previous frame had no number, or after a start or flush; last_position must not
     be compared then. */
  gboolean have_position;
  guint64 last_position;
  /* Unsigned so that stepping past the maximum wraps in a defined way. It is not reset on start or
     on a caps change; a restart only needs a jump relative to the last value. */
  guint32 frame_index;
};

/* Also defines gst_nerktnr_parent_class, through which the overrides below chain up. */
G_DEFINE_TYPE(GstNerkTnr, gst_nerktnr, GST_TYPE_VIDEO_FILTER)
GST_ELEMENT_REGISTER_DEFINE(nerktnr, "nerktnr", GST_RANK_NONE, GST_TYPE_NERKTNR)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(NERKTNR_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(NERKTNR_CAPS));

/* The returned text lies inside self->call, so it must be used before the next library call on
   that struct. */
static const char* first_error_or(const GstNerkTnr* self, const char* fallback) {
  return self->call.first_error[0] != '\0' ? self->call.first_error : fallback;
}

/* ---- library lifecycle ---- */

static void uninit_handle(GstNerkTnr* self) {
  /* Makes the function harmless when nothing is initialised, so that stop can call it whatever
     state negotiation reached. */
  if (!self->initialised) return;
  nerktnr_log_begin(&self->call, GST_OBJECT(self));
  const int32_t rc = nerkTnrUninit(self->handle);
  nerktnr_log_end(&self->call);
  if (rc != 0) GST_WARNING_OBJECT(self, "nerkTnrUninit returned %d", rc);
  /* Cleared even when the library reported a failure, so the next set_info runs nerkTnrInit again
     instead of relying on the old set-up. */
  self->initialised = FALSE;
}

/* Creates the library handle before any caps are known; the frame size follows in set_info through
   nerkTnrInit. A failure here is posted as an element error and makes the state change fail. */
static gboolean gst_nerktnr_start(GstBaseTransform* trans) {
  GstNerkTnr* self = GST_NERKTNR(trans);
  /* Both strings are duplicated under the lock, because set_property may free the originals at any
     moment, and creating a folder or a handle is too slow to do with the lock held. */
  GST_OBJECT_LOCK(self);
  gchar* config = g_strdup(self->config);
  gchar* cache_dir = self->cache_dir ? g_strdup(self->cache_dir)
                                     : g_build_filename(g_get_user_cache_dir(), "nerk-tnr", NULL);
  GST_OBJECT_UNLOCK(self);
  gboolean ok = TRUE;
  /* An existing folder counts as success, so this fails only when the path cannot be made or is
     not a directory. */
  if (g_mkdir_with_parents(cache_dir, 0755) != 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_WRITE,
                      ("nerktnr: cannot create the OpenCL program cache folder %s", cache_dir),
                      ("%s", g_strerror(errno)));
    ok = FALSE;
  } else {
    const TnrCreateParam create = {config, cache_dir};
    nerktnr_log_begin(&self->call, GST_OBJECT(self));
    self->handle = nerkTnrCreate(&create);
    nerktnr_log_end(&self->call);
    /* The handle comes back even when the OpenCL set-up failed; nerkTnrInit then refuses, and
     * the reason is this call's error line. */
    g_strlcpy(self->create_error, self->call.first_error, sizeof self->create_error);
    if (self->handle == NULL) {
      GST_ELEMENT_ERROR(
          self, LIBRARY, INIT,
          ("nerktnr: nerkTnrCreate gave no handle: %s", first_error_or(self, "no memory")), (NULL));
      ok = FALSE;
    }
  }
  g_free(config);
  g_free(cache_dir);
  /* Frame numbers of an earlier run say nothing about this one, so the comparison is dropped and
     the first frame is made to restart the filter. */
  self->have_position = FALSE;
  g_atomic_int_set(&self->restart, TRUE);
  return ok;
}

/* Takes things down in the reverse order of set-up: nerkTnrUninit, then nerkTnrDestroy, then the
   copy pool. Failures of the library are only logged, and the handle is forgotten either way, so a
   second stop finds nothing to do. */
static gboolean gst_nerktnr_stop(GstBaseTransform* trans) {
  GstNerkTnr* self = GST_NERKTNR(trans);
  uninit_handle(self);
  if (self->handle != NULL) {
    nerktnr_log_begin(&self->call, GST_OBJECT(self));
    const int32_t rc = nerkTnrDestroy(self->handle);
    nerktnr_log_end(&self->call);
    if (rc != 0) GST_WARNING_OBJECT(self, "nerkTnrDestroy returned %d", rc);
    self->handle = NULL;
  }
  if (self->copy_pool != NULL) {
    /* A pool is deactivated before its reference is dropped, so that it lets go of its idle
       buffers. A buffer still in use keeps its own reference to the pool. */
    gst_buffer_pool_set_active(self->copy_pool, FALSE);
    gst_clear_object(&self->copy_pool);
  }
  return TRUE;
}

/* Runs on each caps negotiation. The library is initialised again only if the format or size
   differs from init_info; a change of framerate alone keeps the existing set-up but still restarts
   the filter. */
static gboolean gst_nerktnr_set_info(GstVideoFilter* filter, GstCaps* incaps, GstVideoInfo* in_info,
                                     GstCaps* outcaps, GstVideoInfo* out_info) {
  (void)incaps;
  (void)outcaps;
  GstNerkTnr* self = GST_NERKTNR(filter);
  const gint width = GST_VIDEO_INFO_WIDTH(in_info), height = GST_VIDEO_INFO_HEIGHT(in_info);
  /* Later code relies on this equality: the copy is mapped with out_info but filled by the row
     size and height of in_info. */
  if (GST_VIDEO_INFO_FORMAT(in_info) != GST_VIDEO_INFO_FORMAT(out_info) ||
      width != GST_VIDEO_INFO_WIDTH(out_info) || height != GST_VIDEO_INFO_HEIGHT(out_info)) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                      ("nerktnr: input and output caps must have the same format and size"),
                      (NULL));
    return FALSE;
  }
  /* For a height of 1081, GStreamer has 541 chroma rows while the library writes 1081 / 2 = 540. */
  if (width % 2 != 0 || height % 2 != 0) {
    /* The library's chroma has height / 2 rows of width samples; GStreamer's 4:2:0 planes of an
     * odd side have one more, which would come out unwritten. */
    GST_ELEMENT_ERROR(
        self, STREAM, FORMAT,
        ("nerktnr: %dx%d frames are refused: width and height must be even", width, height),
        (NULL));
    return FALSE;
  }
  if (self->handle == NULL) return FALSE;
  if (self->initialised &&
      (GST_VIDEO_INFO_FORMAT(&self->init_info) != GST_VIDEO_INFO_FORMAT(in_info) ||
       GST_VIDEO_INFO_WIDTH(&self->init_info) != width ||
       GST_VIDEO_INFO_HEIGHT(&self->init_info) != height)) {
    GST_INFO_OBJECT(self, "caps changed: re-initialising for %dx%d", width, height);
    uninit_handle(self);
  }
  if (!self->initialised) {
    const TnrInitParam init = {width, height};
    nerktnr_log_begin(&self->call, GST_OBJECT(self));
    const int32_t rc = nerkTnrInit(self->handle, &init);
    nerktnr_log_end(&self->call);
    if (rc != 0) {
      /* An error from creation comes first because the refusal by nerkTnrInit is then only its
         consequence. Without one, the line logged during nerkTnrInit itself is used. */
      const char* reason = self->create_error[0] != '\0' ? self->create_error
                                                         : first_error_or(self, "no reason logged");
      GST_ELEMENT_ERROR(
          self, LIBRARY, INIT,
          ("nerktnr: the library refused %dx%d %s frames (nerkTnrInit status %d): %s", width,
           height, gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(in_info)), rc, reason),
          (NULL));
      return FALSE;
    }
    self->initialised = TRUE;
    self->init_info = *in_info;
  }
  /* Set even if the library was not initialised again, since frames on either side of a
     negotiation need not be consecutive. */
  g_atomic_int_set(&self->restart, TRUE);
  return TRUE;
}

/* ---- allocation ---- */

/* A share pool for caps; video_meta: the padded layout, described by a GstVideoMeta. Returns the
 * pool's buffer size in *size. */
static GstBufferPool* configured_share_pool(GstCaps* caps, guint min, gboolean video_meta,
                                            guint* size) {
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps)) return NULL;
  GstBufferPool* pool = nerktnr_share_pool_new();
  if (pool == NULL) return NULL;
  GstStructure* config = gst_buffer_pool_get_config(pool);
  /* The last argument, 0, puts no upper limit on the number of buffers. set_config below takes
     ownership of config, so it must not be freed on either path. */
  gst_buffer_pool_config_set_params(config, caps, (guint)info.size, min, 0);
  if (video_meta) gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
  if (!gst_buffer_pool_set_config(pool, config)) {
    gst_object_unref(pool);
    return NULL;
  }
  /* The configuration is read back because the pool may have raised the size above info.size, for
     instance for padded rows, and the allocation query must carry the size really in use. */
  config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_get_params(config, NULL, size, NULL, NULL);
  gst_structure_free(config);
  return pool;
}

/* Answers upstream's allocation query. Buffers from the offered pool can be mapped by
   nerktnr_image_map as they are, which saves the copy in gst_nerktnr_transform. */
static gboolean gst_nerktnr_propose_allocation(GstBaseTransform* trans, GstQuery* decide_query,
                                               GstQuery* query) {
  /* In passthrough the buffers go on to downstream untouched, so the parent class lets downstream
     answer instead of this element offering share buffers. */
  if (gst_base_transform_is_passthrough(trans)) {
    return GST_BASE_TRANSFORM_CLASS(gst_nerktnr_parent_class)
        ->propose_allocation(trans, decide_query, query);
  }
  GstCaps* caps = NULL;
  gboolean need_pool = FALSE;
  gst_query_parse_allocation(query, &caps, &need_pool);
  if (caps == NULL) return FALSE;
  gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, NULL);
  /* Upstream wants no pool, yet it has already been told that GstVideoMeta is understood, so its
     own buffers may have strides other than the default. */
  if (!need_pool) return TRUE;
  /* Upstream sets the video-meta option in its own configuration when it can write the padded
   * layout; without it the pool keeps GStreamer's default layout. */
  guint size = 0;
  GstBufferPool* pool = configured_share_pool(caps, 0, FALSE, &size);
  if (pool == NULL) return FALSE;
  gst_query_add_allocation_pool(query, pool, size, 0, 0);
  /* The query holds its own reference to the pool. */
  gst_object_unref(pool);
  return TRUE;
}

/* Sets up the two pools for the negotiated caps: one for output buffers, put in the query for the
   base class, and one for input copies, kept in self->copy_pool. The old copy pool is replaced
   only after both new ones exist, so a failure leaves it in place. */
static gboolean gst_nerktnr_decide_allocation(GstBaseTransform* trans, GstQuery* query) {
  GstNerkTnr* self = GST_NERKTNR(trans);
  GstCaps* caps = NULL;
  gst_query_parse_allocation(query, &caps, NULL);
  if (caps == NULL) return FALSE;
  /* The padded layout is used only if downstream declared support for GstVideoMeta; otherwise it
     would read the rows with the default strides. */
  const gboolean video_meta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, NULL);
  guint min = 0;
  if (gst_query_get_n_allocation_pools(query) > 0) {
    gst_query_parse_nth_allocation_pool(query, 0, NULL, NULL, &min, NULL);
  }
  /* The output always goes into share buffers: downstream's pool could hold any memory. */
  guint size = 0;
  /* At least two output buffers, more if downstream asks: a minimum of 0 gives 2, a minimum of 5
     stays 5. Both pools are built from the same caps and video_meta, so size holds for either. */
  GstBufferPool* pool = configured_share_pool(caps, MAX(min, 2), video_meta, &size);
  GstBufferPool* copy_pool = configured_share_pool(caps, 1, video_meta, &size);
  /* The copy pool is activated here because the base class does not know of it; the output pool is
     activated by the base class after it takes it from the query. */
  if (pool == NULL || copy_pool == NULL || !gst_buffer_pool_set_active(copy_pool, TRUE)) {
    if (pool != NULL) gst_object_unref(pool);
    if (copy_pool != NULL) gst_object_unref(copy_pool);
    GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT,
                      ("nerktnr: no share-buffer pool for %" GST_PTR_FORMAT, caps), (NULL));
    return FALSE;
  }
  /* Replaces downstream's first entry, which is the one the base class picks, or adds one if
     downstream offered none. */
  if (gst_query_get_n_allocation_pools(query) > 0) {
    gst_query_set_nth_allocation_pool(query, 0, pool, size, MAX(min, 2), 0);
  } else {
    gst_query_add_allocation_pool(query, pool, size, MAX(min, 2), 0);
  }
  gst_object_unref(pool);
  if (self->copy_pool != NULL) {
    gst_buffer_pool_set_active(self->copy_pool, FALSE);
    gst_object_unref(self->copy_pool);
  }
  self->copy_pool = copy_pool;
  return TRUE;
}

/* ---- frames ---- */

/* The stream's number of the frame in buf; FALSE when the buffer carries none. */
static gboolean stream_position(GstNerkTnr* self, GstBuffer* buf, guint64* position) {
  /* Offsets count only if the buffer spans exactly one unit, which tells frame numbers from byte
     offsets: 7 to 8 is frame 7, while 0 to 3110400 is rejected. */
  if (GST_BUFFER_OFFSET_IS_VALID(buf) && GST_BUFFER_OFFSET_END_IS_VALID(buf) &&
      GST_BUFFER_OFFSET_END(buf) == GST_BUFFER_OFFSET(buf) + 1) {
    *position = GST_BUFFER_OFFSET(buf);
    return TRUE;
  }
  const GstVideoInfo* info = &GST_VIDEO_FILTER(self)->in_info;
  /* Rounding absorbs the nanosecond truncation of timestamps. At 30/1 a PTS of 33333333 gives
     0.99999999, which becomes frame 1; rounding down would give 0 and look like a repeated frame.
     A rate of 0/1 gives no number at all. */
  if (GST_BUFFER_PTS_IS_VALID(buf) && GST_VIDEO_INFO_FPS_N(info) > 0) {
    *position = gst_util_uint64_scale_round(GST_BUFFER_PTS(buf), GST_VIDEO_INFO_FPS_N(info),
                                            (guint64)GST_VIDEO_INFO_FPS_D(info) * GST_SECOND);
    return TRUE;
  }
  return FALSE;
}

/* The library's frame index for buf: one past the last, or two past it to restart. */
static int32_t next_frame_index(GstNerkTnr* self, GstBuffer* buf) {
  /* Reads and clears the flag in one step, so a request that arrives from another thread just
     after this is kept for the next frame instead of being lost. */
  gboolean restart = g_atomic_int_compare_and_exchange(&self->restart, TRUE, FALSE);
  restart |= GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DISCONT);
  guint64 position = 0;
  if (stream_position(self, buf, &position)) {
    /* A repeated or earlier number restarts the filter as well, not only a skipped one: after
       frame 5, anything but 6 does. */
    if (self->have_position && position != self->last_position + 1) {
      GST_DEBUG_OBJECT(self, "frame %" G_GUINT64_FORMAT " follows %" G_GUINT64_FORMAT ": restart",
                       position, self->last_position);
      restart = TRUE;
    }
    self->last_position = position;
    self->have_position = TRUE;
  } else {
    /* Without a number there is nothing to compare, and the next numbered frame must not be
       measured against an older one. */
    self->have_position = FALSE;
  }
  /* Several reasons at once still step by two. On a new element, whose index is 0 and whose
     restart flag is set, frames numbered 0, 1 and 3 get the indices 2, 3 and 5. */
  self->frame_index += restart ? 2u : 1u;
  return (int32_t)self->frame_index;
}

/* Copies the frame of inbuf into a share buffer of the copy pool and describes it in m. */
static GstFlowReturn copy_into_share_buffer(GstNerkTnr* self, GstBuffer* inbuf, GstBuffer** copy,
                                            NerkTnrMappedImage* m) {
  GstVideoFilter* filter = GST_VIDEO_FILTER(self);
  /* Allocation has not been decided yet, so there is no pool to copy into. */
  if (self->copy_pool == NULL) return GST_FLOW_NOT_NEGOTIATED;
  /* From here on *copy may hold a buffer even if a later step fails; the caller drops it. m, in
     contrast, is left mapped only when the result is GST_FLOW_OK. */
  GstFlowReturn ret = gst_buffer_pool_acquire_buffer(self->copy_pool, copy, NULL);
  if (ret != GST_FLOW_OK) return ret;
  const char* why = NULL;
  /* Mapped with out_info because the copy pool was configured from the caps of the output side;
     set_info has made sure that format and size are the same as on the input. */
  if (!nerktnr_image_map(m, *copy, &filter->out_info, GST_MAP_READWRITE, &why)) {
    GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("nerktnr: a share buffer is unusable: %s", why),
                      (NULL));
    return GST_FLOW_ERROR;
  }
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &filter->in_info, inbuf, GST_MAP_READ)) {
    nerktnr_image_unmap(m);
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("nerktnr: the input frame cannot be read"), (NULL));
    return GST_FLOW_ERROR;
  }
  const guint8* src[2] = {GST_VIDEO_FRAME_PLANE_DATA(&frame, 0),
                          GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)};
  const gint src_stride[2] = {GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                              GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1)};
  /* One stride serves both planes: in NV12 and P010 an interleaved chroma row has as many bytes as
     a luma row. */
  const gint dst_stride[2] = {m->stride, m->stride};
  /* The CPU writes of the copy must stay between this call and the matching one with FALSE, and
     both must come before the buffer goes to the library. */
  nerktnr_share_memory_sync(m->memory[0], TRUE);
  nerktnr_copy_picture(m->plane, dst_stride, src, src_stride, nerktnr_row_bytes(&filter->in_info),
                       GST_VIDEO_INFO_HEIGHT(&filter->in_info));
  nerktnr_share_memory_sync(m->memory[0], FALSE);
  gst_video_frame_unmap(&frame);
  GST_OBJECT_LOCK(self);
  self->copies++;
  GST_OBJECT_UNLOCK(self);
  return GST_FLOW_OK;
}

/* Handles one frame: choose its index, map the output, map the input or a copy of it, run the
   library or a plain row copy, then unmap. The base class supplies outbuf from the pool set in
   decide_allocation. */
static GstFlowReturn gst_nerktnr_transform(GstBaseTransform* trans, GstBuffer* inbuf,
                                           GstBuffer* outbuf) {
  GstNerkTnr* self = GST_NERKTNR(trans);
  GstVideoFilter* filter = GST_VIDEO_FILTER(trans);
  if (!self->initialised) return GST_FLOW_NOT_NEGOTIATED;
  GST_OBJECT_LOCK(self);
  /* Read once, so that a change of the property during the frame cannot mix the two paths. */
  const gboolean bypass = self->bypass;
  GST_OBJECT_UNLOCK(self);
  /* Done ahead of the mapping, so that a frame which fails later, or is bypassed, still advances
     the index and the stream position. */
  const int32_t frame_index = next_frame_index(self, inbuf);

  NerkTnrMappedImage dst, src;
  const char* why = NULL;
  if (!nerktnr_image_map(&dst, outbuf, &filter->out_info, GST_MAP_READWRITE, &why)) {
    GST_ELEMENT_ERROR(self, RESOURCE, FAILED,
                      ("nerktnr: the output buffer is not a usable share buffer: %s", why), (NULL));
    return GST_FLOW_ERROR;
  }
  GstBuffer* copy = NULL;
  GstFlowReturn ret = GST_FLOW_OK;
  /* A failure here is the normal case for memory without a usable descriptor, not an error: why is
     only logged and the frame is copied. After the copy src describes the share buffer, so the
     rest of the function need not know the difference. */
  if (!nerktnr_image_map(&src, inbuf, &filter->in_info, GST_MAP_READ, &why)) {
    GST_LOG_OBJECT(self, "frame %d copied into a share buffer: %s", frame_index, why);
    ret = copy_into_share_buffer(self, inbuf, &copy, &src);
    if (ret != GST_FLOW_OK) {
      /* src is not unmapped on this path, since copy_into_share_buffer leaves it mapped only on
         success. */
      if (copy != NULL) gst_buffer_unref(copy);
      nerktnr_image_unmap(&dst);
      return ret;
    }
  }

  int32_t rc = 0;
  if (bypass && !nerktnr_image_same_layout(&src, &dst)) {
    /* The library's bypass copies plane bytes as they lie; across two layouts the rows are
     * copied here instead (as the library's bypass, without touching the filter's state). */
    const gint stride_src[2] = {src.stride, src.stride}, stride_dst[2] = {dst.stride, dst.stride};
    /* The library does not see this frame, but its index was used up. If it last processed index
       10 and this frame took 11, the next one arrives as 12, a jump of two, and the filter
       restarts. The cast is needed because C does not convert guint8** to a pointer to const data
       implicitly. */
    nerktnr_copy_picture(dst.plane, stride_dst, (const guint8* const*)src.plane, stride_src,
                         nerktnr_row_bytes(&filter->in_info), dst.image.height);
  } else {
    TnrProcessParam param = {0};
    param.bypass = bypass ? 1 : 0;
    param.frameIndex = frame_index;
    nerktnr_log_begin(&self->call, GST_OBJECT(self));
    rc = nerkTnrProcess(self->handle, &src.image, &param, &dst.image);
    nerktnr_log_end(&self->call);
  }
  /* Only a warning: ret stays GST_FLOW_OK and the unfiltered frame goes downstream, so one failed
     GPU job does not stop the pipeline. Any other nonzero status ends the stream with an error. */
  if (rc == kGpuFrameFailed) {
    GST_ELEMENT_WARNING(self, LIBRARY, FAILED,
                        ("nerktnr: frame %d left unfiltered (nerkTnrProcess status %d): %s",
                         frame_index, rc, first_error_or(self, "no reason logged")),
                        (NULL));
  } else if (rc != 0) {
    GST_ELEMENT_ERROR(self, LIBRARY, FAILED,
                      ("nerktnr: nerkTnrProcess failed on frame %d (status %d): %s", frame_index,
                       rc, first_error_or(self, "no reason logged")),
                      (NULL));
    ret = GST_FLOW_ERROR;
  }
  /* src may describe memory of copy, so it is unmapped before the reference to copy is dropped and
     the buffer can return to its pool. */
  nerktnr_image_unmap(&src);
  if (copy != NULL) gst_buffer_unref(copy);
  nerktnr_image_unmap(&dst);
  return ret;
}

/* ---- events, queries, properties ---- */

static gboolean gst_nerktnr_sink_event(GstBaseTransform* trans, GstEvent* event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
    GstNerkTnr* self = GST_NERKTNR(trans);
    /* Set before the event is chained up, so the first frame after the flush already sees it. The
       event itself always goes on to the parent class. */
    g_atomic_int_set(&self->restart, TRUE);
    self->have_position = FALSE;
  }
  return GST_BASE_TRANSFORM_CLASS(gst_nerktnr_parent_class)->sink_event(trans, event);
}

static gboolean gst_nerktnr_query(GstBaseTransform* trans, GstPadDirection direction,
                                  GstQuery* query) {
  /* Only a latency query arriving at the source pad is answered here, with upstream's values set
     unchanged. Other queries go to the parent class. */
  if (direction == GST_PAD_SRC && GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    /* Each frame leaves with its own result: upstream's latency, nothing added. */
    if (!gst_pad_peer_query(GST_BASE_TRANSFORM_SINK_PAD(trans), query)) return FALSE;
    gboolean live = FALSE;
    GstClockTime min = 0, max = 0;
    gst_query_parse_latency(query, &live, &min, &max);
    GST_DEBUG_OBJECT(trans, "latency: upstream min %" GST_TIME_FORMAT ", none added",
                     GST_TIME_ARGS(min));
    gst_query_set_latency(query, live, min, max);
    return TRUE;
  }
  return GST_BASE_TRANSFORM_CLASS(gst_nerktnr_parent_class)->query(trans, direction, query);
}

/* New values of config and cache-dir are only stored here; gst_nerktnr_start reads them, so they
   take effect at the next start. bypass is picked up by the next frame. */
static void gst_nerktnr_set_property(GObject* object, guint prop_id, const GValue* value,
                                     GParamSpec* pspec) {
  GstNerkTnr* self = GST_NERKTNR(object);
  switch (prop_id) {
    case PROP_CONFIG:
      GST_OBJECT_LOCK(self);
      g_free(self->config);
      self->config = g_value_dup_string(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_CACHE_DIR:
      GST_OBJECT_LOCK(self);
      g_free(self->cache_dir);
      self->cache_dir = g_value_dup_string(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_BYPASS:
      GST_OBJECT_LOCK(self);
      self->bypass = g_value_get_boolean(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_ENABLED: {
      const gboolean enabled = g_value_get_boolean(value);
      GST_OBJECT_LOCK(self);
      const gboolean was = self->enabled;
      self->enabled = enabled;
      GST_OBJECT_UNLOCK(self);
      /* Only the change from off to on asks for a restart; setting TRUE again leaves the filter
         running. The flag is set before passthrough ends, so the first frame to reach the
         transform finds it. */
      if (enabled && !was) g_atomic_int_set(&self->restart, TRUE);
      /* Called after the object lock is released, because gst_base_transform_set_passthrough takes
         that same non-recursive lock. */
      gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), !enabled);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void gst_nerktnr_get_property(GObject* object, guint prop_id, GValue* value,
                                     GParamSpec* pspec) {
  GstNerkTnr* self = GST_NERKTNR(object);
  /* Held while the strings are read, since a concurrent set_property could free them;
     g_value_set_string makes its own copy. */
  GST_OBJECT_LOCK(self);
  switch (prop_id) {
    case PROP_CONFIG:
      g_value_set_string(value, self->config);
      break;
    case PROP_CACHE_DIR:
      g_value_set_string(value, self->cache_dir);
      break;
    case PROP_BYPASS:
      g_value_set_boolean(value, self->bypass);
      break;
    case PROP_ENABLED:
      g_value_set_boolean(value, self->enabled);
      break;
    case PROP_COPIES:
      g_value_set_uint64(value, self->copies);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

/* Frees only the property strings; the handle and the copy pool belong to the running state and
   are released by gst_nerktnr_stop. */
static void gst_nerktnr_finalize(GObject* object) {
  GstNerkTnr* self = GST_NERKTNR(object);
  g_free(self->config);
  g_free(self->cache_dir);
  G_OBJECT_CLASS(gst_nerktnr_parent_class)->finalize(object);
}

static void gst_nerktnr_class_init(GstNerkTnrClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  GstVideoFilterClass* filter_class = GST_VIDEO_FILTER_CLASS(klass);

  gobject_class->set_property = gst_nerktnr_set_property;
  gobject_class->get_property = gst_nerktnr_get_property;
  gobject_class->finalize = gst_nerktnr_finalize;

  const GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS;
  g_object_class_install_property(
      gobject_class, PROP_CONFIG,
      g_param_spec_string("config", "Tuning file",
                          "XML tuning file of the denoiser (unset: the library's built-in values)",
                          NULL, rw | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      gobject_class, PROP_CACHE_DIR,
      g_param_spec_string("cache-dir", "Program cache folder",
                          "Folder of the OpenCL program-binary cache, created when missing "
                          "(unset: $XDG_CACHE_HOME/nerk-tnr)",
                          NULL, rw | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      gobject_class, PROP_BYPASS,
      g_param_spec_boolean("bypass", "Bypass",
                           "Copy frames through unfiltered; the filter restarts when it is "
                           "cleared",
                           FALSE, rw | GST_PARAM_MUTABLE_PLAYING | GST_PARAM_CONTROLLABLE));
  g_object_class_install_property(
      gobject_class, PROP_ENABLED,
      g_param_spec_boolean("enabled", "Enabled",
                           "FALSE: buffers pass through untouched, without the library", TRUE,
                           rw | GST_PARAM_MUTABLE_PLAYING));
  g_object_class_install_property(
      gobject_class, PROP_COPIES,
      g_param_spec_uint64("copies", "Copies",
                          "Input frames copied into share buffers because their memory could "
                          "not be handed over by descriptor",
                          0, G_MAXUINT64, 0, G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Temporal noise reduction", "Filter/Effect/Video",
      "Removes temporal noise from the luma of NV12 and P010 camera video (libnerk_tnr), "
      "taking dma-buf frames by descriptor",
      "libnerk_tnr developers");

  trans_class->start = GST_DEBUG_FUNCPTR(gst_nerktnr_start);
  trans_class->stop = GST_DEBUG_FUNCPTR(gst_nerktnr_stop);
  trans_class->propose_allocation = GST_DEBUG_FUNCPTR(gst_nerktnr_propose_allocation);
  trans_class->decide_allocation = GST_DEBUG_FUNCPTR(gst_nerktnr_decide_allocation);
  /* Overrides the buffer-level method of GstVideoFilter, which would map both frames for the CPU
     before calling a per-frame function. Here the buffers are needed as they are, to get at their
     descriptors. */
  trans_class->transform = GST_DEBUG_FUNCPTR(gst_nerktnr_transform);
  /* The output is always a new share buffer: no in-place path (the video filter's is unset). */
  trans_class->transform_ip = NULL;
  trans_class->sink_event = GST_DEBUG_FUNCPTR(gst_nerktnr_sink_event);
  trans_class->query = GST_DEBUG_FUNCPTR(gst_nerktnr_query);
  /* set_info insists on equal format and size, so input and output caps normally match; TRUE would
     then turn the element into passthrough and no frame would be filtered. */
  trans_class->passthrough_on_same_caps = FALSE;
  filter_class->set_info = GST_DEBUG_FUNCPTR(gst_nerktnr_set_info);
}

static void gst_nerktnr_init(GstNerkTnr* self) {
  /* GObject zeroes the instance, and the default in the property's spec is not applied by itself,
     so the one default other than zero has to be set here. It agrees with the base class, which
     starts out of passthrough. */
  self->enabled = TRUE;
  g_atomic_int_set(&self->restart, TRUE);
}
