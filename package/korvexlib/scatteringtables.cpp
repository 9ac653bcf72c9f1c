// scatteringtables module: placeholder until the module is written.
