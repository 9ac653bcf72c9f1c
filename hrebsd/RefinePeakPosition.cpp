// RefinePeakPosition: placeholder until the routine is written.
