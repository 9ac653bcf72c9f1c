// CrossCorrelateROI: placeholder until the routine is written.
