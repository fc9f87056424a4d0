/* The plugin "nerktnr": its one element, and the library's log routed into the debug log. */
#include <gst/gst.h>

#include "gstnerktnr.h"
#include "nerktnr_log.h"

static gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(nerktnr_debug, "nerktnr", 0, "temporal denoiser and its library's log");
  nerktnr_log_install();
  return GST_ELEMENT_REGISTER(nerktnr, plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, nerktnr,
                  "Temporal noise reduction of camera video (libnerk_tnr)", plugin_init, VERSION,
                  "Proprietary", PACKAGE, "libnerk_tnr")
