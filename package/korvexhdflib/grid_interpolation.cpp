// grid_interpolation module: placeholder until the module is written.
