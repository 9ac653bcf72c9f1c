// adhisteq module: placeholder until the module is written.
