/* A GstBufferPool of video frames in share buffers of the platform share-buffer service, the
 * memory the denoiser library takes by descriptor. Each buffer is one share buffer holding
 * both planes, wrapped as dma-buf memory when the service's descriptor is a dma-buf (or the
 * caps carry the memory:DMABuf feature) and as file-descriptor memory otherwise.
 *
 * Layout: with GST_BUFFER_POOL_OPTION_VIDEO_META in the configuration the rows are padded to
 * 64 bytes and the chroma plane starts at a multiple of 128 bytes (the offset a GPU driver
 * accepts for a sub-buffer), described by a GstVideoMeta; without it the buffers have
 * GStreamer's default layout. Both planes always share one row pitch. */
#ifndef NERKTNR_SHARE_POOL_H_
#define NERKTNR_SHARE_POOL_H_

#include <gst/gst.h>
#include <gst/video/video.h>

G_BEGIN_DECLS

#define NERKTNR_TYPE_SHARE_POOL (nerktnr_share_pool_get_type())
G_DECLARE_FINAL_TYPE(NerkTnrSharePool, nerktnr_share_pool, NERKTNR, SHARE_POOL, GstBufferPool)

GstBufferPool* nerktnr_share_pool_new(void);

/* Sets info's plane offsets, strides and size to the padded layout above (info holds an NV12
 * or P010_10LE format and an even size). */
void nerktnr_share_layout_padded(GstVideoInfo* info);

/* Whether mem is a share buffer of such a pool. */
gboolean nerktnr_is_share_memory(GstMemory* mem);

/* Opens (start) or closes the CPU access window of a share buffer, through the service. */
void nerktnr_share_memory_sync(GstMemory* mem, gboolean start);

G_END_DECLS

#endif /* NERKTNR_SHARE_POOL_H_ */
