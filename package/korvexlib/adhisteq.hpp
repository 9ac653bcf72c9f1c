// Contrast-limited adaptive histogram equalisation of pattern windows.
#pragma once
