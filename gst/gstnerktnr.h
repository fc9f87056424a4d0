/* nerktnr: the temporal denoiser as a GStreamer video filter over the library's C interface. */
#ifndef GST_NERKTNR_H_
#define GST_NERKTNR_H_

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>

G_BEGIN_DECLS

#define GST_TYPE_NERKTNR (gst_nerktnr_get_type())
G_DECLARE_FINAL_TYPE(GstNerkTnr, gst_nerktnr, GST, NERKTNR, GstVideoFilter)

GST_ELEMENT_REGISTER_DECLARE(nerktnr);

G_END_DECLS

#endif /* GST_NERKTNR_H_ */
