// files module: placeholder until the module is written.
