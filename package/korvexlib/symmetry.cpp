// symmetry module: placeholder until the module is written.
