// io.cpp: being written.
