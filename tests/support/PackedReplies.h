#pragma once

#include <juce_core/juce_core.h>

#include "tests/servers/TestServers.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

/*  Replies of zeros packed as a server packs them (Content-Encoding zstd, gzip
    or br), a few kilobytes that unpack to hundreds of megabytes, and a content
    server fault that sends them. */
namespace testing_support
{

/** A zstd frame of blocks that each repeat one byte 128 KiB times (four bytes each). */
inline juce::MemoryBlock zstdZeros (juce::int64 size)
{
    constexpr juce::int64 blockSize = 128 * 1024;
    juce::MemoryOutputStream out;
    out.writeInt ((int) 0xFD2FB528); // the magic number, little-endian
    out.writeByte (0);               // frame header: no content size, no checksum
    out.writeByte (7 << 3);          // window of 2^17 bytes, one block's worth

    for (juce::int64 left = size; left > 0; left -= blockSize)
    {
        const auto length = (juce::uint32) juce::jmin (left, blockSize);
        const auto header = (length << 3) | (1u << 1) | (left <= blockSize ? 1u : 0u); // an RLE block, the last?
        out.writeByte ((char) (header & 0xff));
        out.writeByte ((char) ((header >> 8) & 0xff));
        out.writeByte ((char) ((header >> 16) & 0xff));
        out.writeByte (0);
    }

    return out.getMemoryBlock();
}

/** After a full flush deflate starts afresh: one megabyte of zeros packs the
    same way each time, so the packed block is repeated rather than deflated
    again, and the trailer written for the whole (size: whole megabytes, at least two). */
inline juce::MemoryBlock gzipZeros (juce::int64 size)
{
    constexpr uInt chunk = 1 << 20;
    const std::vector<Bytef> zeros (chunk, 0);
    std::vector<Bytef> buffer (chunk);
    z_stream stream {};
    EXPECT_EQ (deflateInit2 (&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);

    const auto pack = [&] (uInt length, int flush)
    {
        stream.next_in = const_cast<Bytef*> (zeros.data());
        stream.avail_in = length;
        stream.next_out = buffer.data();
        stream.avail_out = (uInt) buffer.size();
        EXPECT_NE (deflate (&stream, flush), Z_STREAM_ERROR);
        EXPECT_EQ (stream.avail_in, 0u);
        return juce::MemoryBlock (buffer.data(), buffer.size() - stream.avail_out);
    };

    juce::MemoryOutputStream out;
    out << pack (chunk, Z_FULL_FLUSH); // with the gzip header
    const auto repeated = pack (chunk, Z_FULL_FLUSH);
    const auto oneCrc = crc32 (0, zeros.data(), chunk);
    auto crc = crc32_combine (oneCrc, oneCrc, chunk);

    for (juce::int64 done = 2 * chunk; done < size; done += chunk)
    {
        out << repeated;
        crc = crc32_combine (crc, oneCrc, chunk);
    }

    const auto end = pack (0, Z_FINISH);
    deflateEnd (&stream);
    out.write (end.getData(), end.getSize() - 8); // the final block, without zlib's trailer
    out.writeInt ((int) crc);
    out.writeInt ((int) (juce::uint32) size);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock brotliZeros (juce::int64 size)
{
    auto* encoder = BrotliEncoderCreateInstance (nullptr, nullptr, nullptr);
    BrotliEncoderSetParameter (encoder, BROTLI_PARAM_QUALITY, 5);
    BrotliEncoderSetParameter (encoder, BROTLI_PARAM_LGWIN, 22);

    const std::vector<uint8_t> zeros (1 << 20, 0);
    std::vector<uint8_t> buffer (1 << 16);
    juce::MemoryOutputStream packed;
    juce::int64 left = size;

    for (;;)
    {
        const auto chunk = (size_t) juce::jmin (left, (juce::int64) zeros.size());
        left -= (juce::int64) chunk;
        const auto operation = left == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        auto availableIn = chunk;
        const uint8_t* nextIn = zeros.data();

        do
        {
            auto availableOut = buffer.size();
            auto* nextOut = buffer.data();

            if (! BrotliEncoderCompressStream (encoder, operation, &availableIn, &nextIn, &availableOut, &nextOut, nullptr))
                break;

            packed.write (buffer.data(), buffer.size() - availableOut);
        } while (availableIn > 0 || BrotliEncoderHasMoreOutput (encoder)
                 || (operation == BROTLI_OPERATION_FINISH && ! BrotliEncoderIsFinished (encoder)));

        if (left == 0)
            break;
    }

    BrotliEncoderDestroyInstance (encoder);
    return packed.getMemoryBlock();
}

inline juce::MemoryBlock packedZeros (const juce::String& encoding, juce::int64 size)
{
    if (encoding == "zstd")
        return zstdZeros (size);

    if (encoding == "br")
        return brotliZeros (size);

    return gzipZeros (size);
}

/** The server answers requests below pathPrefix with these bytes, saying they are packed with encoding. */
inline void servePacked (ContentServer& server, const juce::String& pathPrefix, const juce::MemoryBlock& packed,
    const juce::String& encoding)
{
    auto* fault = new juce::DynamicObject();
    fault->setProperty ("bodyBase64", juce::Base64::toBase64 (packed.getData(), packed.getSize()));
    fault->setProperty ("contentType", "application/octet-stream");
    fault->setProperty ("headers", juce::JSON::parse ("[[\"Content-Encoding\", \"" + encoding + "\"]]"));
    server.addFault (pathPrefix, juce::var (fault));
}

} // namespace testing_support
