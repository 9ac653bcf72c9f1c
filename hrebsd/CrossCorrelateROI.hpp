// CrossCorrelateROI: declarations follow when the routine is written.
#pragma once
