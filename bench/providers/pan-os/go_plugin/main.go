// The peer a user compares the pan-os program with: the least plugin a Go
// provider can be, go-plugin's own server (health, broker, controller)
// serving one gRPC service of one unary method, "/bench.Echo/Echo", which
// answers with the request's bytes. Built from Debian's Go packages in
// GOPATH mode; the host's magic cookie and protocol version 1.
package main

import (
	"context"

	plugin "github.com/hashicorp/go-plugin"
	"google.golang.org/grpc"
	"google.golang.org/grpc/encoding"
)

// The echo takes and gives raw bytes, as the C++ echo floor does. A C++
// client names no codec, so the proto codec is wrapped: the echo's *[]byte
// passes through unchanged and every other value (go-plugin's own
// services) goes to the proto codec.
type rawOrProto struct{ proto encoding.Codec }

func (c rawOrProto) Marshal(v interface{}) ([]byte, error) {
	if b, ok := v.(*[]byte); ok {
		return *b, nil
	}
	return c.proto.Marshal(v)
}

func (c rawOrProto) Unmarshal(data []byte, v interface{}) error {
	if b, ok := v.(*[]byte); ok {
		*b = append([]byte(nil), data...)
		return nil
	}
	return c.proto.Unmarshal(data, v)
}

func (c rawOrProto) Name() string { return c.proto.Name() }

type echoServer interface{}

var echoDesc = grpc.ServiceDesc{
	ServiceName: "bench.Echo",
	HandlerType: (*echoServer)(nil),
	Methods: []grpc.MethodDesc{{
		MethodName: "Echo",
		Handler: func(srv interface{}, ctx context.Context, dec func(interface{}) error, _ grpc.UnaryServerInterceptor) (interface{}, error) {
			var in []byte
			if err := dec(&in); err != nil {
				return nil, err
			}
			return &in, nil
		},
	}},
	Metadata: "bench.proto",
}

type echoPlugin struct{ plugin.NetRPCUnsupportedPlugin }

func (echoPlugin) GRPCServer(_ *plugin.GRPCBroker, s *grpc.Server) error {
	s.RegisterService(&echoDesc, struct{}{})
	return nil
}

func (echoPlugin) GRPCClient(context.Context, *plugin.GRPCBroker, *grpc.ClientConn) (interface{}, error) {
	return nil, nil
}

func main() {
	encoding.RegisterCodec(rawOrProto{encoding.GetCodec("proto")})
	plugin.Serve(&plugin.ServeConfig{
		HandshakeConfig: plugin.HandshakeConfig{
			ProtocolVersion:  1,
			MagicCookieKey:   "BASIC_PLUGIN",
			MagicCookieValue: "c7Vx2pLq9RtM4wNz8KbF3hYs6GdJ1e",
		},
		Plugins:    map[string]plugin.Plugin{"echo": echoPlugin{}},
		GRPCServer: plugin.DefaultGRPCServer,
	})
}
