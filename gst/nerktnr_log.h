/* The denoiser library's log lines in GStreamer's debug log (category "nerktnr"), and the
 * first error line of a library call for the element's error messages. */
#ifndef NERKTNR_LOG_H_
#define NERKTNR_LOG_H_

#include <gst/gst.h>

G_BEGIN_DECLS

GST_DEBUG_CATEGORY_EXTERN(nerktnr_debug);

/* One library call of an element. */
typedef struct {
  GstObject* object;      /* the element, as the object of the lines logged during the call */
  gchar first_error[512]; /* the first error line of the call, empty when there was none */
} NerkTnrLogCall;

/* Routes the library's lines of the whole process into the debug log. Called once, from the
 * plugin's initialisation. */
void nerktnr_log_install(void);

/* Between begin and end, the library's lines on this thread are logged against call->object
 * and its first error line is kept in call->first_error (cleared by begin). The library runs
 * every call on the caller's thread, so the lines of one call never mix with another's. */
void nerktnr_log_begin(NerkTnrLogCall* call, GstObject* object);
void nerktnr_log_end(NerkTnrLogCall* call);

G_END_DECLS

#endif /* NERKTNR_LOG_H_ */
