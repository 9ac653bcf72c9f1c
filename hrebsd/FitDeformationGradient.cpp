// FitDeformationGradient: placeholder until the routine is written.
