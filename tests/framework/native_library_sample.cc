// A library that the run-time loading tests open. KELVU_SAMPLE_ANSWER tells
// the copies apart; KELVU_SAMPLE_UNRESOLVED adds a reference that no library
// defines, so that loading with every symbol resolved fails.

#define KELVU_SAMPLE_EXPORT extern "C" __attribute__((visibility("default")))

KELVU_SAMPLE_EXPORT int kelvuSampleAnswer() { return KELVU_SAMPLE_ANSWER; }

#ifdef KELVU_SAMPLE_UNRESOLVED
extern "C" int kelvuSampleNowhere();
KELVU_SAMPLE_EXPORT int kelvuSampleCallNowhere() { return kelvuSampleNowhere(); }
#endif
