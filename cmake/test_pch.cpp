// Builds the shared precompiled header of the test programs (and the one of the fuzz targets).
