// RemapPattern: placeholder until the routine is written.
