/* A GStreamer video buffer described as the library's TnrImage, over the buffer's own memory:
 * the planes are handed over by descriptor, without a copy. */
#ifndef NERKTNR_IMAGE_H_
#define NERKTNR_IMAGE_H_

#include <gst/gst.h>
#include <gst/video/video.h>

#include "nerk_tnr.h"

G_BEGIN_DECLS

typedef struct {
  TnrImage image;
  guint8* plane[2]; /* CPU addresses of the luma and the chroma plane */
  gint stride;      /* row pitch of both planes */
  GstMemory* memory[2];
  GstMapInfo map[2];
  guint n_mapped;
} NerkTnrMappedImage;

/* Describes the frame of buffer (its layout from the buffer's GstVideoMeta, else info) and maps
 * its memory with flags. That is possible when the memory is dma-buf memory or a share buffer
 * of this plugin, the luma starts its buffer (a GPU imports a descriptor from its first byte),
 * both planes have one row pitch, and the chroma either follows the luma in the same memory or
 * starts a memory of its own. Otherwise returns FALSE with the reason in *why (static text) and
 * maps nothing: the frame must then be copied into a share buffer. */
gboolean nerktnr_image_map(NerkTnrMappedImage* m, GstBuffer* buffer, const GstVideoInfo* info,
                           GstMapFlags flags, const char** why);
void nerktnr_image_unmap(NerkTnrMappedImage* m);

/* Whether the library's plain-copy bypass from src to dst keeps the picture: the planes have
 * the same pitch and byte counts. */
gboolean nerktnr_image_same_layout(const NerkTnrMappedImage* a, const NerkTnrMappedImage* b);

/* Copies the picture (the width's samples of each of the height's luma rows and half the
 * height's chroma rows) between planes of any pitch. */
void nerktnr_copy_picture(guint8* const dst[2], const gint dst_stride[2],
                          const guint8* const src[2], const gint src_stride[2], gsize row_bytes,
                          gint height);

/* The width of a frame's rows in bytes. */
gsize nerktnr_row_bytes(const GstVideoInfo* info);

G_END_DECLS

#endif /* NERKTNR_IMAGE_H_ */
