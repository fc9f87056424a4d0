/*
 * Describes a two-plane video buffer as the library's TnrImage without copying it, and copies
 * pictures where that is not possible. nerktnr_image_map takes the layout from the buffer's meta
 * or the caps, finds the memory behind each plane, checks what the library demands of it, and maps
 * only after those checks have passed. A successful map must be paired with nerktnr_image_unmap,
 * because the plane pointers in the result live only as long as the mapping.
 */
#include "nerktnr_image.h"

#include <gst/allocators/allocators.h>
#include <string.h>

#include "nerktnr_share_pool.h"

/* The result holds for both planes, since a chroma row has width / 2 pairs of samples. A P010_10LE
   row of 1920 samples takes 3840 bytes. */
gsize nerktnr_row_bytes(const GstVideoInfo* info) {
  const gsize bps = GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_P010_10LE ? 2 : 1;
  return (gsize)GST_VIDEO_INFO_WIDTH(info) * bps;
}

/* The second test is needed for share buffers wrapped as plain file-descriptor memory, which the
   dma-buf test rejects. */
static gboolean takes_descriptor(GstMemory* mem) {
  return gst_is_dmabuf_memory(mem) || nerktnr_is_share_memory(mem);
}

/* Releases just the mappings counted in n_mapped and resets the count, so a second call, or one
   after a failed map, does nothing. */
void nerktnr_image_unmap(NerkTnrMappedImage* m) {
  for (guint i = 0; i < m->n_mapped; ++i) gst_memory_unmap(m->memory[i], &m->map[i]);
  m->n_mapped = 0;
}

gboolean nerktnr_image_map(NerkTnrMappedImage* m, GstBuffer* buffer, const GstVideoInfo* info,
                           GstMapFlags flags, const char** why) {
  memset(m, 0, sizeof *m);
  const gint width = GST_VIDEO_INFO_WIDTH(info), height = GST_VIDEO_INFO_HEIGHT(info);
  gsize offset[2] = {info->offset[0], info->offset[1]};
  gint stride[2] = {info->stride[0], info->stride[1]};
  const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
  if (meta != NULL) {
    if ((gint)meta->width != width || (gint)meta->height != height ||
        meta->format != GST_VIDEO_INFO_FORMAT(info) || meta->n_planes != 2) {
      *why = "the buffer's video meta does not match the caps";
      return FALSE;
    }
    for (int p = 0; p < 2; ++p) {
      offset[p] = meta->offset[p];
      stride[p] = meta->stride[p];
    }
  }
  const gsize row_bytes = nerktnr_row_bytes(info);
  /* The sign is tested before the cast to gsize, where a negative stride would turn into a huge
     pitch. */
  if (stride[0] != stride[1] || stride[0] <= 0 || (gsize)stride[0] < row_bytes) {
    *why = "the planes do not share one row pitch";
    return FALSE;
  }
  const gsize pitch = (gsize)stride[0];
  guint idx[2], length;
  gsize skip[2];
  for (int p = 0; p < 2; ++p) {
    /* Asks only for the memory holding the plane's first byte; whether the whole plane fits is
       checked below. */
    if (!gst_buffer_find_memory(buffer, offset[p], 1, &idx[p], &length, &skip[p])) {
      *why = "a plane lies outside the buffer";
      return FALSE;
    }
  }
  GstMemory* mem_y = gst_buffer_peek_memory(buffer, idx[0]);
  GstMemory* mem_uv = gst_buffer_peek_memory(buffer, idx[1]);
  if (!takes_descriptor(mem_y) || !takes_descriptor(mem_uv)) {
    *why = "the memory is neither dma-buf memory nor a share buffer";
    return FALSE;
  }
  if (mem_y->offset + skip[0] != 0) {
    *why = "the luma does not start its dma-buf";
    return FALSE;
  }
  const gsize size_uv = pitch * (gsize)(height / 2);
  const gboolean one = idx[0] == idx[1];
  gsize size_y;
  if (one) {
    /* The distance between the planes counts as luma, padding rows included. With pitch 1920,
       height 1080 and chroma at 2088960, rowsY becomes 1088, and the library's size / rows gives
       1920 again. A distance that is not a multiple of the pitch would break that division. */
    size_y = offset[1] > offset[0] ? offset[1] - offset[0] : 0;
    if (size_y < pitch * (gsize)height || size_y % pitch != 0 ||
        skip[0] + size_y + size_uv > mem_y->size) {
      *why = "the chroma does not follow whole luma rows in the buffer";
      return FALSE;
    }
  } else {
    size_y = pitch * (gsize)height;
    if (mem_uv->offset + skip[1] != 0 || size_y > mem_y->size || size_uv > mem_uv->size) {
      *why = "a plane does not start or fit its own dma-buf";
      return FALSE;
    }
  }
  const gint fd_y = gst_fd_memory_get_fd(mem_y), fd_uv = gst_fd_memory_get_fd(mem_uv);
  /* The library reads a chroma descriptor below 1 as "one buffer", and its size fields are 32-bit
     signed. */
  if (fd_y < 1 || fd_uv < 1 || size_y + size_uv > G_MAXINT32) {
    *why = "the descriptors or the plane sizes are out of the library's range";
    return FALSE;
  }

  m->memory[0] = mem_y;
  if (!gst_memory_map(mem_y, &m->map[0], flags)) {
    *why = "the memory cannot be mapped";
    return FALSE;
  }
  /* Counted after each successful map, so that a failure on the second memory undoes exactly the
     first. */
  m->n_mapped = 1;
  m->plane[0] = m->map[0].data + skip[0];
  if (one) {
    m->plane[1] = m->plane[0] + size_y;
  } else {
    m->memory[1] = mem_uv;
    if (!gst_memory_map(mem_uv, &m->map[1], flags)) {
      nerktnr_image_unmap(m);
      *why = "the memory cannot be mapped";
      return FALSE;
    }
    m->n_mapped = 2;
    m->plane[1] = m->map[1].data + skip[1];
  }
  m->stride = stride[0];
  TnrImage* im = &m->image;
  im->format =
      GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_P010_10LE ? NERK_TNR_FORMAT_16BIT : 0;
  im->width = width;
  im->height = height;
  im->planeY = m->plane[0];
  im->planeUV = m->plane[1];
  im->rowsY = (int32_t)(size_y / pitch);
  im->rowsUV = height / 2;
  im->sizeY = (int32_t)size_y;
  im->sizeUV = (int32_t)size_uv;
  im->fdY = fd_y;
  im->fdUV = one ? fd_y : fd_uv;
  return TRUE;
}

/* Equal stride and sizeY also imply equal rowsY, which is their quotient. */
gboolean nerktnr_image_same_layout(const NerkTnrMappedImage* a, const NerkTnrMappedImage* b) {
  return a->stride == b->stride && a->image.sizeY == b->image.sizeY &&
         a->image.sizeUV == b->image.sizeUV;
}

/* Goes row by row because the pitches may differ; padding bytes in the destination keep their old
   content. */
void nerktnr_copy_picture(guint8* const dst[2], const gint dst_stride[2],
                          const guint8* const src[2], const gint src_stride[2], gsize row_bytes,
                          gint height) {
  const gint rows[2] = {height, height / 2};
  for (int p = 0; p < 2; ++p) {
    for (gint r = 0; r < rows[p]; ++r) {
      memcpy(dst[p] + (gsize)r * (gsize)dst_stride[p], src[p] + (gsize)r * (gsize)src_stride[p],
             row_bytes);
    }
  }
}
