// The shared library is made of the client API's object files and the core;
// this unit only gives it a source of its own.
