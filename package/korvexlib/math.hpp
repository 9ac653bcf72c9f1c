// math module: declarations follow when the module is written.
#pragma once
