// startup module: placeholder until the module is written.
