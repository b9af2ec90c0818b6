// Forms in the HTML engine: the room controls take in the layout, what a
// form sends (the controls that count, in the form's charset, as
// application/x-www-form-urlencoded), where it sends it, and the controls
// counted in a page's weight.
#include "htmlview/htmldocument.h"
#include "htmlview/htmlforms.h"

#include <gtest/gtest.h>

namespace {
struct Page {
    THTMLDocument Doc;
    explicit Page(const QByteArray& html, const QString& contentType = QString(),
                  const QString& url = QStringLiteral("http://h.test/dir/page.html"))
    {
        Doc.Load(html, QUrl(url), 0, contentType);
        Doc.Render(800, 600);
    }
    // The control with this name (the first).
    int Find(const QString& name) const
    {
        for (int i = 0; i < Doc.Controls().size(); ++i)
            if (Doc.Controls().at(i).Name == name)
                return i;
        return -1;
    }
};
} // namespace

// A control takes the room of its control: text fields by their size,
// text areas by cols and rows, boxes a line's height, a page's own width
// wins; a hidden field takes none. What is inside a control (a select's
// options, a text area's text, a button's caption) is no text of the page.
TEST(HtmlViewForms, ControlsTakeTheirRoomAndHideTheirInsides)
{
    Page page("<html><body><form>"
              "<input name=a size=10><input name=b size=40><input name=w style=\"width:300px\">"
              "<input type=checkbox name=c><input type=hidden name=h value=x>"
              "<textarea name=t cols=10 rows=2>inside text</textarea><textarea name=u cols=10 rows=8></textarea>"
              "<select name=s><option>optiontext</select><button name=b2>caption</button>"
              "</form><p>page text</p></body></html>");
    const auto rect = [&](const char* name) { return page.Doc.ControlRect(page.Find(QLatin1String(name))); };
    EXPECT_GT(rect("b").width(), 3 * rect("a").width());
    EXPECT_EQ(rect("w").width(), 300 + 2 * 3 + 2); // the UA style's padding and border around it
    EXPECT_GT(rect("c").width(), 5);
    EXPECT_LT(rect("c").width(), rect("a").width() / 3);
    EXPECT_TRUE(rect("h").isEmpty());
    EXPECT_GT(rect("u").height(), 3 * rect("t").height() / 2);
    EXPECT_GT(rect("s").width(), 20);
    const QString text = page.Doc.Text();
    EXPECT_TRUE(text.contains(QStringLiteral("page text")));
    for (const char* inside : {"inside text", "optiontext", "caption"})
        EXPECT_FALSE(text.contains(QLatin1String(inside))) << inside;
    EXPECT_EQ(page.Doc.Controls().at(page.Find(QStringLiteral("t"))).Value, QStringLiteral("inside text"));
    EXPECT_EQ(page.Doc.Controls().at(page.Find(QStringLiteral("b2"))).Label, QStringLiteral("caption"));
    // Inside something not shown, a control is not shown either.
    Page hidden("<div style=\"display:none\"><form><input name=q></form></div>");
    EXPECT_TRUE(hidden.Doc.ControlRect(0).isEmpty());
}

// The form data set and its encoding, as HTML builds them.
TEST(HtmlViewForms, WhatAFormSends)
{
    const struct {
        const char* name;
        QByteArray form;   // inside <form action=...>
        const char* press; // the control submitted by (name), or "" for Enter in the first field
        const char* sent;  // the query
        QString contentType = QString();
    } cases[] = {
        {"what counts",
         "<input name=t value=\"a b\"><input name=dis value=x disabled><input value=noname>"
         "<input type=checkbox name=c1 checked><input type=checkbox name=c2><input type=checkbox name=c3 value=v "
         "checked><input type=radio name=r value=1><input type=radio name=r value=2 checked>"
         "<input type=hidden name=h value=\"&lt;&amp;&gt;\"><input type=file name=f>"
         "<input type=submit name=s1 value=One><input type=submit name=s2 value=Two><input type=reset name=re>"
         "<button name=plain type=button value=p>x</button>",
         "s2", "t=a+b&c1=on&c3=v&r=2&h=%3C%26%3E&f=&s2=Two"},
        {"Enter presses the first submit button", "<input name=t value=x><button name=b value=1>Go</button>", "",
         "t=x&b=1"},
        {"selects",
         "<select name=one><option>a<option selected value=B>b<option selected>c</select>"
         "<select name=first><option disabled>x<option>y</select>"
         "<select name=many multiple><option selected>m1<option>m2<option selected disabled>m3"
         "<optgroup label=g disabled><option selected>m4</optgroup></select>"
         "<select name=none size=3><option>n</select>",
         "", "one=c&first=y&many=m1"},
        {"text areas and line breaks", "<textarea name=ta>\nfirst\nsecond\r\nthird\rfourth</textarea>", "",
         "ta=first%0D%0Asecond%0D%0Athird%0D%0Afourth"},
        {"the charset field", "<input type=hidden name=_charset_><input type=hidden name=_charset_ value=own>", "",
         "_charset_=windows-1252&_charset_=own", QStringLiteral("text/html; charset=iso-8859-1")},
        {"a picture button", "<input name=t value=x><input type=image name=pic alt=Go>", "pic", "t=x&pic.x=0&pic.y=0"},
        {"every byte as HTML encodes it", "<input name=\"a*b-c._d\" value=\"0aZ*-._ !'()/?&=+%\">", "",
         "a*b-c._d=0aZ*-._+%21%27%28%29%2F%3F%26%3D%2B%25"},
        {"the page's charset: UTF-8", "<input name=t value=\"\xc3\xa4\xe2\x82\xac\xce\xa9\">", "",
         "t=%C3%A4%E2%82%AC%CE%A9", QStringLiteral("text/html; charset=utf-8")},
        // In Windows-1252 the page's bytes are the characters; the Greek
        // omega comes as &#937; (written as a reference in the page).
        {"the page's charset: Windows-1252", "<input name=t value=\"\xe4\x80&#937;\">", "", "t=%E4%80%26%23937%3B",
         QStringLiteral("text/html; charset=windows-1252")},
        {"accept-charset we have wins", "<input name=t value=\"\xe4\">", "", "t=%C3%A4",
         QStringLiteral("text/html; charset=windows-1252")},
        {"another charset the codecs know", "<input name=t value=\"\xe4&#937;\">", "", "t=%E4%26%23937%3B",
         QStringLiteral("text/html; charset=iso-8859-15")},
        // Hiragana a in Shift_JIS as Windows writes it.
        {"a charset whose name holds 32", "<input name=t value=\"\x82\xa0\">", "", "t=%82%A0",
         QStringLiteral("text/html; charset=cp932")},
    };
    // Pages in a wide Unicode form send UTF-8; a charset is not one because
    // its name holds 16 or 32.
    const struct {
        const char* page;
        const char* form;
    } charsets[] = {{"UTF-16", "utf-8"}, {"utf-16le", "utf-8"},          {"utf_32be", "utf-8"},
                    {"ucs-2", "utf-8"},  {"windows-932", "windows-932"}, {"ibm-1162", "ibm-1162"},
                    {"koi8-r", "koi8-r"}};
    for (const auto& c : charsets)
        EXPECT_EQ(FormCharset(QString(), QLatin1String(c.page)), QLatin1String(c.form)) << c.page;
    // A tilde too (an address written out shows it as it is: the same).
    EXPECT_EQ(EncodeFormData({{QStringLiteral("a~"), QStringLiteral("~ \u00e4")}}, QStringLiteral("utf-8")),
              QByteArray("a%7E=%7E+%C3%A4"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool accept = QLatin1String(c.name).startsWith(QLatin1String("accept"));
        Page page("<html><body><form action=\"/find?old=1#f\"" +
                      QByteArray(accept ? " accept-charset=\"x-unknown utf-8\"" : "") + ">" + c.form +
                      "</form></body></html>",
                  c.contentType);
        const int at = *c.press ? page.Find(QLatin1String(c.press)) : 0;
        ASSERT_GE(at, 0);
        const TFormSubmission s = page.Doc.Submit(at);
        ASSERT_TRUE(s.Valid);
        EXPECT_FALSE(s.Post);
        // GET: the action's own query gives way, its place in the page stays.
        EXPECT_EQ(s.Url.toString(QUrl::FullyEncoded),
                  QStringLiteral("http://h.test/find?") + QLatin1String(c.sent) + QStringLiteral("#f"));
    }
}

// Enter in a text field: the form goes when it has a default button (its
// first submit button) that is not disabled, or, without any submit button,
// when it has one text field only.
TEST(HtmlViewForms, EnterInAFieldSubmitsAsHtmlSays)
{
    const struct {
        const char* name;
        QByteArray form; // Enter in its first control
        bool goes;
    } cases[] = {
        {"one field, no button", "<input name=q>", true},
        {"one field and a check box", "<input name=q><input type=checkbox name=c>", true},
        {"name and password, no button", "<input name=u><input type=password name=p>", false},
        {"two fields and a plain button", "<input name=u><input name=v><button type=button>Go</button>", false},
        {"two fields and a submit button", "<input name=u><input type=password name=p><input type=submit>", true},
        {"a disabled default button", "<input name=q><input type=submit disabled><input type=submit name=b>", false},
        {"a picture button is a default button", "<input name=u><input name=v><input type=image alt=Go>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page page("<html><body><form action=/login>" + c.form + "</form></body></html>");
        const TFormSubmission s = page.Doc.Submit(0);
        EXPECT_EQ(s.Valid, c.goes);
        if (!c.goes)
            EXPECT_EQ(s.Error, TFormSubmission::NoDefault);
    }
}

// Where a form goes: its action against the page's base (none: the page
// itself), POST with the query as its body, the form's target or the
// base's; values the user changed go, a reset puts the page's back, and a
// radio button unchecks the others of its group only.
TEST(HtmlViewForms, WhereAFormGoesAndWhatTheUserChanged)
{
    Page page("<html><head><base href=\"http://other.test/base/\" target=frame2></head><body>"
              "<form id=one method=POST action=\"post.cgi\" target=_top><input name=t value=old>"
              "<input type=radio name=r value=a checked><input type=radio name=r value=b>"
              "<input type=submit name=go></form>"
              "<form id=two><input type=radio name=r value=c checked><input name=u></form>"
              "<input type=hidden name=outside form=two value=o>"
              "</body></html>");
    const TFormSubmission post = page.Doc.Submit(page.Find(QStringLiteral("go")));
    ASSERT_TRUE(post.Valid);
    EXPECT_TRUE(post.Post);
    EXPECT_EQ(post.Url.toString(), QStringLiteral("http://other.test/base/post.cgi"));
    EXPECT_EQ(post.Body, QByteArray("t=old&r=a&go="));
    EXPECT_EQ(post.Target, QStringLiteral("_top"));

    page.Doc.Control(page.Find(QStringLiteral("t"))).Value = QStringLiteral("new");
    page.Doc.SetChecked(2, true); // r=b
    EXPECT_FALSE(page.Doc.Controls().at(1).Checked);
    EXPECT_TRUE(page.Doc.Controls().at(4).Checked) << "another form's group";
    // Enter in the field: by the form's submit button.
    EXPECT_EQ(page.Doc.Submit(0).Body, QByteArray("t=new&r=b&go="));
    page.Doc.ResetForm(0);
    EXPECT_EQ(page.Doc.Submit(0).Body, QByteArray("t=old&r=a&go="));

    // No action: the page itself, not its base; a control outside the form
    // that names it belongs to it.
    const TFormSubmission get = page.Doc.Submit(page.Find(QStringLiteral("u")));
    ASSERT_TRUE(get.Valid);
    EXPECT_EQ(get.Url.toString(), QStringLiteral("http://h.test/dir/page.html?r=c&u=&outside=o"));
    EXPECT_EQ(get.Target, QStringLiteral("frame2"));

    // Too much data goes nowhere.
    Page big("<form>" + ("<input name=t value=\"" + QByteArray(60 * 1024, 'x') + "\">").repeated(20) +
             "<input type=submit></form>");
    const TFormSubmission tooLarge = big.Doc.Submit(0);
    EXPECT_FALSE(tooLarge.Valid);
    EXPECT_EQ(tooLarge.Error, TFormSubmission::TooLarge);
    // A control outside any form sends nothing.
    Page loose("<input name=t><input type=submit name=s>");
    EXPECT_FALSE(loose.Doc.Submit(1).Valid);
}

// Controls count in a page's weight (hidden fields need no widget), and a
// page with more than its room is not parsed.
TEST(HtmlViewForms, ControlsAreWeighed)
{
    TPageWeight w;
    ASSERT_TRUE(WeighMarkup("<form><input><input type=hidden><input type=HIDDEN><select><option>a</select>"
                            "<textarea></textarea><button>b</button><input type=submit></form>",
                            &w));
    EXPECT_EQ(w.Controls, 5);
    THTMLDocument doc;
    TPageWeight room = kPageBudget;
    room.Controls = 2;
    doc.Load("<form><input><input><input></form>", QUrl(QStringLiteral("http://h.test/")), 0, QString(), room);
    EXPECT_TRUE(doc.TooLarge());
    EXPECT_TRUE(doc.Controls().isEmpty());
}
