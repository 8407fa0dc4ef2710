// The standard descriptors 0 to 2 at the start of a run. A process started
// with one of them closed would hand that number to the first file it
// opens, and its output (error lines, the verbose echo of zarv.conf) would
// land in that file.
#ifndef ZARV_BASE_STD_FDS_H_
#define ZARV_BASE_STD_FDS_H_

// Opens /dev/null on each of descriptors 0 to 2 that is closed. Call before
// anything else is opened. False when one could not be opened; the caller
// must then open nothing.
bool OpenClosedStandardDescriptors();

#endif  // ZARV_BASE_STD_FDS_H_
