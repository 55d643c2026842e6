#include <gtest/gtest.h>

#include <cmath>

#include "composite/contour.h"
#include "doc_builder.h"

namespace typhalor::composite {
namespace {

psd::Descriptor curvePoint(double x, double y, std::optional<bool> continuity = std::nullopt) {
    psd::Descriptor p;
    p.classId = psd::DescriptorId::code("CrPt");
    psd::DescriptorValue vx, vy;
    vx.kind = psd::value_kind::Double;
    vx.number = x;
    vy.kind = psd::value_kind::Double;
    vy.number = y;
    testing::add(p, "Hrzn", vx);
    testing::add(p, "Vrtc", vy);
    if (continuity) testing::add(p, "Cnty", testing::boolean(*continuity));
    return p;
}

// An effect holding the contour made of `points` under 'TrnS'.
psd::Descriptor withContour(std::vector<psd::Descriptor> points) {
    psd::Descriptor shape;
    shape.classId = psd::DescriptorId::code("ShpC");
    testing::add(shape, "Crv ", testing::objectList(std::move(points)));
    psd::Descriptor effect;
    testing::add(effect, "TrnS", testing::object(shape));
    return effect;
}

TEST(Contour, LinearIsTheIdentityAndCurvesPassThroughTheirPoints) {
    const Contour identity;
    EXPECT_TRUE(identity.linear());
    for (float x : {0.0f, 0.1f, 0.5f, 0.77f, 1.0f}) EXPECT_NEAR(identity.at(x), x, 1e-6);

    // Photoshop's "Gaussian" contour, as the satin of ag-psd-read-write_effects_src.psd keeps it.
    const double gx[] = {0, 32, 64, 96, 128, 159, 191, 223, 255};
    const double gy[] = {0, 7, 38, 101, 166, 209, 235, 248, 255};
    std::vector<psd::Descriptor> points;
    for (std::size_t i = 0; i < 9; ++i) points.push_back(curvePoint(gx[i], gy[i]));
    const std::optional<Contour> gaussian = readContour(withContour(points), "TrnS");
    ASSERT_TRUE(gaussian);
    EXPECT_FALSE(gaussian->linear());
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(gaussian->evaluate(gx[i] / 255), gy[i] / 255, 1e-9);
        EXPECT_NEAR(gaussian->at(float(gx[i] / 255)), gy[i] / 255, 2e-3);
    }
    // Smooth between them: rising, and no straight chord (a chord gives 0.5 * (7 + 38) = 22.5).
    float last = -1;
    for (int i = 0; i <= 255; ++i) {
        const float y = gaussian->at(float(i) / 255);
        EXPECT_GE(y, last - 1e-4f) << i;
        last = y;
    }
    EXPECT_LT(gaussian->evaluate(48.0 / 255) * 255, 22.0);
}

TEST(Contour, CornerPointsSplitTheCurveIntoSeparateSplines) {
    // A peak in the middle: smooth, the spline bulges above the straight lines; as a corner
    // ('Cnty' false), each half is a straight line of its own.
    const auto peak = [](std::optional<bool> continuity) {
        return *readContour(
            withContour({curvePoint(0, 0), curvePoint(128, 255, continuity), curvePoint(255, 0)}),
            "TrnS");
    };
    const double chord = (64.0 / 128.0);
    EXPECT_GT(peak(std::nullopt).evaluate(64.0 / 255), chord + 0.1);
    EXPECT_GT(peak(true).evaluate(64.0 / 255), chord + 0.1);
    EXPECT_NEAR(peak(false).evaluate(64.0 / 255), chord, 1e-9);
    EXPECT_NEAR(peak(false).evaluate(192.0 / 255), (255.0 - 192.0) / 127.0, 1e-9);

    // A spline that would overshoot stays within 0..1.
    const Contour steep = *readContour(withContour({curvePoint(0, 0), curvePoint(10, 255),
                                                    curvePoint(20, 255), curvePoint(255, 0)}),
                                       "TrnS");
    for (int i = 0; i <= 255; ++i) {
        EXPECT_GE(steep.at(float(i) / 255), 0.0f);
        EXPECT_LE(steep.at(float(i) / 255), 1.0f);
    }
}

TEST(Contour, ContoursFromFilesAreReadAsWellAsTheyCanBe) {
    // No contour, no curve: none; a curve of fewer than two points: the identity.
    EXPECT_FALSE(readContour(psd::Descriptor{}, "TrnS"));
    psd::Descriptor noCurve;
    testing::add(noCurve, "TrnS", testing::object(psd::Descriptor{}));
    EXPECT_FALSE(readContour(noCurve, "TrnS"));
    EXPECT_TRUE(readContour(withContour({curvePoint(40, 200)}), "TrnS")->linear());
    // Points out of order are sorted, out of range clamped, not-a-number dropped; one x
    // given twice keeps the later point.
    const Contour c =
        *readContour(withContour({curvePoint(255, 255), curvePoint(NAN, 3), curvePoint(-20, 0),
                                  curvePoint(128, 50), curvePoint(128, 128), curvePoint(300, 900)}),
                     "TrnS");
    ASSERT_EQ(c.points().size(), 3u);
    EXPECT_EQ(c.points()[0].x, 0.0);
    EXPECT_NEAR(c.points()[1].y, 128.0 / 255, 1e-12);
    EXPECT_EQ(c.points()[2].y, 1.0);
    EXPECT_TRUE(c.linear());
}

}  // namespace
}  // namespace typhalor::composite
