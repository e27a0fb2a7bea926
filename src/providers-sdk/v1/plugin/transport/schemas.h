// The registration of the program's schemas with protobuf's generated pool.
//
// Each generated schema file registers its descriptor before main, and
// protobuf parses the whole descriptor to index its names then: about 80
// instructions a byte, 1.8 M for the files pan-os links (protobuf's own
// among them), more than a third of its start, and nothing before the first
// call needs them. A program linked with vx_defer_schemas (cmake/Vx.cmake)
// has those registrations recorded before main instead, and made by
// RegisterSchemas.
//
// Registering a file while another thread looks a name up in the pool is a
// data race in protobuf (it assumes registrations end before main), so every
// registration that was put off must be made before anything reads the pool
// on a second thread: the start calls RegisterSchemas once the handshake
// line is out, and every way from a call to descriptors (the codec, the
// reflection service) calls it first, which waits until it is done. Before
// that only the start thread may read the pool; a file it reads is
// registered then, with its imports, as protobuf does for a file it finds
// unregistered.
#pragma once

namespace plugin::transport {

// Makes the registrations that were put off, once; every other caller
// waits until they are made. Cheap once they are.
void RegisterSchemas();

}  // namespace plugin::transport
