#include "app/orvalla_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace orvalla
{

namespace
{

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QLineEdit *edit(QWidget *parent, const char *name, const char *text = "")
{
    auto *e = new QLineEdit(u(text), parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

// buddy: the control the label names (it takes the focus on a mnemonic).
QLabel *label(QWidget *parent, const QString &name, const char *text, QWidget *buddy = nullptr)
{
    auto *l = new QLabel(u(text), parent);
    l->setObjectName(name);
    l->setBuddy(buddy);
    return l;
}

QLabel *labelFor(QWidget *parent, const char *field, const char *text)
{
    return label(parent,
        QLatin1String("Label_") + QLatin1String(field).mid(QLatin1String(field).indexOf('_') + 1), text,
        parent->findChild<QWidget *>(QLatin1String(field)));
}

QPushButton *button(QWidget *parent, const char *name, const char *text)
{
    auto *b = new QPushButton(u(text), parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QCheckBox *checkBox(QWidget *parent, const char *name, const char *text)
{
    auto *c = new QCheckBox(u(text), parent);
    c->setObjectName(QLatin1String(name));
    // The caption stands to the left of the box.
    c->setLayoutDirection(Qt::RightToLeft);
    return c;
}

QPlainTextEdit *memo(QWidget *parent, const char *name, bool scroll)
{
    auto *m = new QPlainTextEdit(parent);
    m->setObjectName(QLatin1String(name));
    // Only the memos designed with a scroll bar show one.
    m->setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
}

QGroupBox *group(QWidget *parent, const char *name, const char *title)
{
    auto *g = new QGroupBox(u(title), parent);
    g->setObjectName(QLatin1String(name));
    return g;
}

// A tab's own grid: the groups keep the design's arrangement and the space a
// larger window brings goes to the rows and columns given a stretch.
QGridLayout *tabGrid(QWidget *tab, int left, int top, int right, int bottom)
{
    auto *l = new QGridLayout(tab);
    l->setContentsMargins(left, top, right, bottom);
    l->setSpacing(8);
    return l;
}

QGridLayout *grid(QWidget *parent)
{
    auto *l = new QGridLayout(parent);
    l->setContentsMargins(6, 4, 6, 4);
    l->setHorizontalSpacing(6);
    l->setVerticalSpacing(2);
    return l;
}

QTableView *table(QWidget *parent, const char *name)
{
    auto *t = new QTableView(parent);
    t->setObjectName(QLatin1String(name));
    // Row 0 of the models holds the headings, as in the grids they mirror.
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setVisible(false);
    t->verticalHeader()->setDefaultSectionSize(18);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    return t;
}

QTimer *timer(QObject *parent, const char *name, int interval, bool enabled)
{
    auto *t = new QTimer(parent);
    t->setObjectName(QLatin1String(name));
    t->setInterval(interval);
    if (enabled)
        t->start();
    return t;
}

// The fixed picture of the "Principal" tab: dew on a leaf under a morning sky.
QPixmap picture(int w, int h, qreal dpr)
{
    QPixmap pix(qRound(w * dpr), qRound(h * dpr));
    pix.setDevicePixelRatio(dpr);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(32, 64, 128));
    sky.setColorAt(0.6, QColor(140, 180, 220));
    sky.setColorAt(1, QColor(230, 210, 170));
    p.fillRect(pix.rect(), sky);
    QPainterPath leaf;
    leaf.moveTo(w * 0.1, h * 0.95);
    leaf.cubicTo(w * 0.2, h * 0.45, w * 0.75, h * 0.45, w * 0.95, h * 0.55);
    leaf.cubicTo(w * 0.7, h * 0.75, w * 0.35, h * 0.9, w * 0.1, h * 0.95);
    p.fillPath(leaf, QColor(46, 125, 50));
    p.setPen(QPen(QColor(200, 230, 200), 2));
    p.drawLine(QPointF(w * 0.12, h * 0.93), QPointF(w * 0.9, h * 0.57));
    const QPointF drops[] = { { w * 0.42, h * 0.66 }, { w * 0.6, h * 0.62 }, { w * 0.3, h * 0.76 } };
    const qreal radii[] = { 14, 9, 6 };
    for (int i = 0; i < 3; ++i) {
        QRadialGradient g(drops[i] - QPointF(radii[i] / 3, radii[i] / 3), radii[i] * 1.2);
        g.setColorAt(0, QColor(255, 255, 255, 230));
        g.setColorAt(1, QColor(150, 200, 255, 140));
        p.setBrush(g);
        p.setPen(QPen(QColor(255, 255, 255, 160), 1));
        p.drawEllipse(drops[i], radii[i], radii[i]);
    }
    QFont f(QStringLiteral("serif"), 26, QFont::Bold);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 220));
    p.drawText(QRect(0, int(h * 0.08), w, 50), Qt::AlignHCenter, QStringLiteral("Orvalla"));
    return pix;
}

// Image1: the picture keeps its proportions and takes the room the fields
// leave, so that a smaller screen font or a larger window never clips values.
class PictureLabel final : public QLabel
{
public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return { 305, 409 }; }
    QSize minimumSizeHint() const override { return { 120, 161 }; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        const QSize fit = sizeHint().scaled(size(), Qt::KeepAspectRatio);
        if (!fit.isEmpty() && pixmap().deviceIndependentSize().toSize() != fit)
            setPixmap(orvalla::picture(fit.width(), fit.height(), devicePixelRatioF()));
    }
};

// Keeps room in a field for the widest text it is given.
void reserveText(QLineEdit *e, const QString &widest)
{
    const int frame = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e);
    const QMargins m = e->textMargins();
    // 2 pixels each side are the line edit's own, 2 more are slack for the cursor.
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(widest) + 2 * frame + m.left() + m.right() + 8);
}

} // namespace

QList<QLineEdit *> OrvallaForm::readingFields() const
{
    return { Edit_lectura_temperatura, Edit_lectura_humidade, Edit_lectura_data, Edit_lectura_hora,
        Edit_lectura_presion, Edit_lectura_rad_solar, Edit_lectura_choiva, Edit_lectura_vento_vel,
        Edit_lectura_vento_dir, Edit_lectura_vpila, Edit_lectura_icarga };
}

QList<QLineEdit *> OrvallaForm::statisticsFields() const
{
    return { Edit_maxmin_ini, Edit_maxmin_int, Edit_maxmin_fallo, Edit_maxmin_ndatos, Edit_maxmin_dataact,
        Edit_maxmin_falloact, Edit_maxmin_ndatosact, Edit_maxmin_activo, Edit_maxmin_tini, Edit_maxmin_tfin,
        Edit_maxmin_tempmin, Edit_maxmin_ttempmin, Edit_maxmin_tempmax, Edit_maxmin_ttempmax,
        Edit_maxmin_hummin, Edit_maxmin_thummin, Edit_maxmin_hummax, Edit_maxmin_thummax };
}

void OrvallaForm::setupUi(QMainWindow *window)
{
    window->setObjectName(QStringLiteral("Orvalla"));
    window->setWindowTitle(QStringLiteral("Orvalla"));
    window->setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    window->move(192, 114);
    // The design's size is where the window starts and the least it takes.
    window->resize(797, 571);
    window->setMinimumSize(797, 571);

    auto *central = new QWidget(window);
    central->setObjectName(QStringLiteral("Fondo"));
    window->setCentralWidget(central);

    Controis = new QTabWidget(central);
    Controis->setObjectName(QStringLiteral("Controis"));
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(8, 16, 20, 4);
    centralLayout->addWidget(Controis);
    const char *names[9] = { "TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4", "TabSheet5", "TabSheet6",
        "TabSheet7", "TabSheet8", "TabSheet9" };
    const char *captions[9] = { "Principal", "Envío Correo", "FTP", "Remoto", "Web", "Excel", "Vídeo",
        "Estadísticas", "Gráficas" };
    QWidget **sheets[9] = { &TabSheet1, &TabSheet2, &TabSheet3, &TabSheet4, &TabSheet5, &TabSheet6,
        &TabSheet7, &TabSheet8, &TabSheet9 };
    for (int i = 0; i < 9; ++i) {
        *sheets[i] = new QWidget;
        (*sheets[i])->setObjectName(QLatin1String(names[i]));
        Controis->addTab(*sheets[i], u(captions[i]));
    }
    Controis->setCurrentIndex(0);

    Status_linha = new QStatusBar(window);
    Status_linha->setObjectName(QStringLiteral("Status_linha"));
    window->setStatusBar(Status_linha);
    // Stays while automatic uploads fail, whatever other messages come and go.
    Label_ftp_estado = label(Status_linha, QStringLiteral("Label_ftp_estado"), "");
    Status_linha->addPermanentWidget(Label_ftp_estado);
    Label_central_linha = label(Status_linha, QStringLiteral("Label_central_linha"), "");
    Status_linha->addPermanentWidget(Label_central_linha);

    // ---- "Principal"
    {
        QWidget *t = TabSheet1;
        auto *tl = tabGrid(t, 16, 16, 16, 16);
        auto *g = group(t, "GroupBox_reloxo", " RELOXO ");
        tl->addWidget(g, 0, 0);
        auto *l = grid(g);
        Edit_hora = edit(g, "Edit_hora");
        Edit_minuto = edit(g, "Edit_minuto");
        Edit_segundo = edit(g, "Edit_segundo");
        Edit_dia = edit(g, "Edit_dia");
        Edit_mes = edit(g, "Edit_mes");
        Edit_ano = edit(g, "Edit_ano");
        l->addWidget(label(g, QStringLiteral("Label_reloxo"), "Reloxo (hh:mm:ss)", Edit_hora), 0, 0);
        l->addWidget(Edit_hora, 0, 1);
        l->addWidget(Edit_minuto, 0, 2);
        l->addWidget(Edit_segundo, 0, 3);
        l->addWidget(label(g, QStringLiteral("Label_calendario"), "Calendario (dd/mm/aa)", Edit_dia), 1, 0);
        l->addWidget(Edit_dia, 1, 1);
        l->addWidget(Edit_mes, 1, 2);
        l->addWidget(Edit_ano, 1, 3);
        for (int c = 1; c <= 3; ++c)
            l->setColumnStretch(c, 1);

        g = group(t, "GroupBox_lectura", "  ULTIMA LECTURA   ");
        tl->addWidget(g, 1, 0);
        l = grid(g);
        struct F {
            QLineEdit **field;
            const char *name, *caption, *text;
        } fields[] = {
            { &Edit_lectura_hora, "Edit_lectura_hora", "Hora:", "hora" },
            { &Edit_lectura_data, "Edit_lectura_data", "Data:", "data" },
            { &Edit_lectura_temperatura, "Edit_lectura_temperatura", "Temperatura:", "temp" },
            { &Edit_lectura_humidade, "Edit_lectura_humidade", "Humidade:", "hum" },
            { &Edit_lectura_presion, "Edit_lectura_presion", "Presión:", "pres" },
            { &Edit_lectura_rad_solar, "Edit_lectura_rad_solar", "Rad. solar:", "rad" },
            { &Edit_lectura_choiva, "Edit_lectura_choiva", "Choiva:", "choiva" },
            { &Edit_lectura_vento_vel, "Edit_lectura_vento_vel", "Vento (vel):", "vel" },
            { &Edit_lectura_vento_dir, "Edit_lectura_vento_dir", "Vento (dir):", "dir" },
            { &Edit_lectura_vpila, "Edit_lectura_vpila", "V batería:", "vpila" },
            { &Edit_lectura_icarga, "Edit_lectura_icarga", "I carga:", "icarga" },
        };
        int i = 0;
        for (const F &f : fields) {
            *f.field = edit(g, f.name, f.text);
            l->addWidget(labelFor(g, f.name, f.caption), i % 6, (i / 6) * 2);
            l->addWidget(*f.field, i % 6, (i / 6) * 2 + 1);
            ++i;
        }

        g = group(t, "GroupBox_parametros", "  PARÁMETROS E ACCIÓNS  ");
        tl->addWidget(g, 2, 0);
        l = grid(g);
        CheckBox_correo_auto = checkBox(g, "CheckBox_correo_auto", "envio correo auto");
        Edit_correo_intervalo = edit(g, "Edit_correo_intervalo");
        CheckBox_correo_pendente = checkBox(g, "CheckBox_correo_pendente", "envío correo pendente");
        Button_smtp_transmit2 = button(g, "Button_smtp_transmit2", "enviar correo");
        CheckBox_ftp_auto = checkBox(g, "CheckBox_ftp_auto", "envio ficheiros auto");
        Edit_ftp_intervalo = edit(g, "Edit_ftp_intervalo");
        Edit_ftp_falta = edit(g, "Edit_ftp_falta");
        Button_ftp_transmit2 = button(g, "Button_ftp_transmit2", "transmitir páxina FTP");
        CheckBox_webcam_auto = checkBox(g, "CheckBox_webcam_auto", "envío imaxe webcam");
        Edit_vref_tx = edit(g, "Edit_vref_tx");
        Edit_cal_pir = edit(g, "Edit_cal_pir");
        Edit_cal_bar = edit(g, "Edit_cal_bar");
        l->addWidget(CheckBox_correo_auto, 0, 0, 1, 2, Qt::AlignLeft);
        l->addWidget(labelFor(g, "Edit_correo_intervalo", "envío correo (min)"), 0, 2);
        l->addWidget(Edit_correo_intervalo, 0, 3);
        l->addWidget(CheckBox_correo_pendente, 1, 0, 1, 2, Qt::AlignLeft);
        l->addWidget(Button_smtp_transmit2, 1, 2, 1, 2);
        l->addWidget(CheckBox_ftp_auto, 2, 0, 1, 2, Qt::AlignLeft);
        l->addWidget(labelFor(g, "Edit_ftp_intervalo", "intervalo ftp (min)"), 2, 2);
        l->addWidget(Edit_ftp_intervalo, 2, 3);
        l->addWidget(labelFor(g, "Edit_ftp_falta", "tempo restante (seg)"), 3, 0);
        l->addWidget(Edit_ftp_falta, 3, 1);
        l->addWidget(Button_ftp_transmit2, 3, 2, 1, 2);
        l->addWidget(CheckBox_webcam_auto, 4, 0, 1, 2, Qt::AlignLeft);
        l->addWidget(labelFor(g, "Edit_vref_tx", "Vref transmisor:"), 4, 2);
        l->addWidget(Edit_vref_tx, 4, 3);
        l->addWidget(labelFor(g, "Edit_cal_pir", "Cal piranómetro:"), 5, 0);
        l->addWidget(Edit_cal_pir, 5, 1);
        l->addWidget(labelFor(g, "Edit_cal_bar", "Cal barómetro:"), 5, 2);
        l->addWidget(Edit_cal_bar, 5, 3);
        // A calibration read from meteo.cfg shows all the digits of its single
        // precision value.
        for (QLineEdit *e : { Edit_vref_tx, Edit_cal_pir, Edit_cal_bar })
            reserveText(e, QStringLiteral("3,92000007629395"));

        g = group(t, "GroupBox_imaxe", "");
        tl->addWidget(g, 0, 1, 4, 1);
        Image1 = new PictureLabel(g);
        Image1->setObjectName(QStringLiteral("Image1"));
        Image1->setAlignment(Qt::AlignCenter);
        auto *il = new QVBoxLayout(g);
        il->setContentsMargins(24, 24, 24, 24);
        il->addWidget(Image1);
        // The groups on the left keep their height; the picture stays beside them.
        tl->setRowStretch(3, 1);
        tl->setColumnStretch(0, 1);
        tl->setColumnStretch(1, 1);
    }

    // ---- "Envío Correo"
    {
        QWidget *t = TabSheet2;
        auto *tl = tabGrid(t, 8, 8, 8, 8);
        auto *g = group(t, "GroupBox_parametros_correo", "  Parámetros correo  ");
        tl->addWidget(g, 0, 0);
        auto *l = grid(g);
        struct F {
            QLineEdit **field;
            const char *name, *caption;
        } fields[] = {
            { &Edit_servidor_smtp, "Edit_servidor_smtp", "Servidor SMTP:" },
            { &Edit_porto_smtp, "Edit_porto_smtp", "Porto:" },
            { &Edit_dominio_smtp, "Edit_dominio_smtp", "Dominio:" },
            { &Edit_usuario_smtp, "Edit_usuario_smtp", "Usuario:" },
            { &Edit_clave_smtp, "Edit_clave_smtp", "Clave:" },
            { &Edit_remitente_smtp, "Edit_remitente_smtp", "Remitente:" },
            { &Edit_motivo_smtp, "Edit_motivo_smtp", "Motivo:" },
        };
        int row = 0;
        for (const F &f : fields) {
            *f.field = edit(g, f.name);
            l->addWidget(labelFor(g, f.name, f.caption), row, 0);
            l->addWidget(*f.field, row++, 1);
        }
        Edit_clave_smtp->setEchoMode(QLineEdit::Password);
        ComboBox_smtp_seguridade = new QComboBox(g);
        ComboBox_smtp_seguridade->setObjectName(QStringLiteral("ComboBox_smtp_seguridade"));
        ComboBox_smtp_seguridade->addItems({ u("ningunha"), u("STARTTLS"), u("TLS") });
        l->addWidget(labelFor(g, "ComboBox_smtp_seguridade", "seguridade:"), row, 0);
        l->addWidget(ComboBox_smtp_seguridade, row++, 1);
        Memo_destinatarios_smtp = memo(g, "Memo_destinatarios_smtp", true);
        l->addWidget(labelFor(g, "Memo_destinatarios_smtp", "Destinatarios:"), row, 0, Qt::AlignTop);
        l->addWidget(Memo_destinatarios_smtp, row, 1);
        l->setRowStretch(row, 1);

        g = group(t, "GroupBox_accions_correo", "  Accións correo  ");
        tl->addWidget(g, 0, 1);
        l = grid(g);
        Button_conectar = button(g, "Button_conectar", "conexión");
        Button_envio = button(g, "Button_envio", "envío");
        Button_desconectar = button(g, "Button_desconectar", "desconexión");
        Button_smtp_borra_mensaxe = button(g, "Button_smtp_borra_mensaxe", "borrar mensaxe");
        Button_smtp_transmit = button(g, "Button_smtp_transmit", "envío completo");
        l->addWidget(Button_conectar, 0, 0);
        l->addWidget(Button_envio, 0, 1);
        l->addWidget(Button_desconectar, 0, 2);
        l->addWidget(Button_smtp_borra_mensaxe, 1, 0);
        l->addWidget(Button_smtp_transmit, 1, 2);
        Memo_resultado = memo(g, "Memo_resultado", true);
        l->addWidget(labelFor(g, "Memo_resultado", "Resultado:"), 2, 0, 1, 3);
        l->addWidget(Memo_resultado, 3, 0, 1, 3);
        l->setRowStretch(3, 1);

        Memo_mensaxe = memo(t, "Memo_mensaxe", true);
        tl->addWidget(labelFor(t, "Memo_mensaxe", "Mensaxe:"), 1, 0, 1, 2);
        tl->addWidget(Memo_mensaxe, 2, 0, 1, 2);
        tl->setRowStretch(0, 2);
        tl->setRowStretch(2, 1);
        tl->setColumnStretch(0, 1);
        tl->setColumnStretch(1, 1);
    }

    // ---- "FTP"
    {
        QWidget *t = TabSheet3;
        auto *tl = tabGrid(t, 8, 8, 8, 8);
        auto *g = group(t, "GroupBox_parametros_ftp", "  Parámetros FTP  ");
        tl->addWidget(g, 0, 0);
        auto *l = grid(g);
        struct F {
            QLineEdit **field;
            const char *name, *caption;
        } fields[] = {
            { &Edit_ftp_hostname, "Edit_ftp_hostname", "Host:" },
            { &Edit_ftp_username, "Edit_ftp_username", "Usuario:" },
            { &Edit_ftp_clave, "Edit_ftp_clave", "Clave:" },
            { &Edit_ftp_port, "Edit_ftp_port", "Porto:" },
            { &Edit_ftp_ruta_remota_ficheiro, "Edit_ftp_ruta_remota_ficheiro", "Ruta remota:" },
            { &Edit_ftp_ruta_local_ficheiro, "Edit_ftp_ruta_local_ficheiro", "Ruta local:" },
        };
        int row = 0;
        for (const F &f : fields) {
            *f.field = edit(g, f.name);
            l->addWidget(labelFor(g, f.name, f.caption), row, 0);
            l->addWidget(*f.field, row++, 1);
        }
        Edit_ftp_clave->setEchoMode(QLineEdit::Password);
        Memo_ftp_nome_ficheiro = memo(g, "Memo_ftp_nome_ficheiro", false);
        l->addWidget(labelFor(g, "Memo_ftp_nome_ficheiro", "Nomes ficheiros:"), row, 0, Qt::AlignTop);
        l->addWidget(Memo_ftp_nome_ficheiro, row, 1);
        l->setRowStretch(row++, 1);
        CheckBox_ftp_pasivo = checkBox(g, "CheckBox_ftp_pasivo", "modo pasivo");
        l->addWidget(CheckBox_ftp_pasivo, row++, 0, 1, 2, Qt::AlignLeft);
        ComboBox_ftp_seguridade = new QComboBox(g);
        ComboBox_ftp_seguridade->setObjectName(QStringLiteral("ComboBox_ftp_seguridade"));
        ComboBox_ftp_seguridade->addItems({ u("ningunha"), u("TLS explícito") });
        l->addWidget(labelFor(g, "ComboBox_ftp_seguridade", "seguridade:"), row, 0);
        l->addWidget(ComboBox_ftp_seguridade, row++, 1);
        // One file for FTP and mail alike.
        Edit_certificados = edit(g, "Edit_certificados");
        Button_certificados = button(g, "Button_certificados", "...");
        Button_certificados->setToolTip(u("escoller o ficheiro PEM dos certificados de confianza"));
        Button_certificados->setMaximumWidth(32);
        auto *certificates = new QHBoxLayout;
        certificates->addWidget(Edit_certificados, 1);
        certificates->addWidget(Button_certificados);
        l->addWidget(labelFor(g, "Edit_certificados", "certificados de confianza:"), row, 0);
        l->addLayout(certificates, row++, 1);

        g = group(t, "GroupBox_accions_ftp", "  Accións FTP  ");
        tl->addWidget(g, 0, 1);
        tl->setColumnStretch(0, 1);
        tl->setColumnStretch(1, 1);
        l = grid(g);
        Button_ftp_conectar = button(g, "Button_ftp_conectar", "conectar");
        Button_ftp_sair = button(g, "Button_ftp_sair", "sair");
        Button_ftp_enviar = button(g, "Button_ftp_enviar", "enviar");
        Button_ftp_desconectar = button(g, "Button_ftp_desconectar", "interrumpir");
        Button_ftp_transmit = button(g, "Button_ftp_transmit", "envio completo");
        l->addWidget(Button_ftp_conectar, 0, 0);
        l->addWidget(Button_ftp_sair, 0, 1);
        l->addWidget(Button_ftp_enviar, 0, 2);
        l->addWidget(Button_ftp_desconectar, 1, 0);
        l->addWidget(Button_ftp_transmit, 1, 2);
        Memo_ftp = memo(g, "Memo_ftp", true);
        l->addWidget(labelFor(g, "Memo_ftp", "Resultado:"), 2, 0, 1, 3);
        l->addWidget(Memo_ftp, 3, 0, 1, 3);
        l->setRowStretch(3, 1);
        Edit_ftp_ultimo_envio = edit(g, "Edit_ftp_ultimo_envio");
        Edit_ftp_ultimo_fallo = edit(g, "Edit_ftp_ultimo_fallo");
        for (QLineEdit *e : { Edit_ftp_ultimo_envio, Edit_ftp_ultimo_fallo })
            e->setReadOnly(true);
        l->addWidget(labelFor(g, "Edit_ftp_ultimo_envio", "último envío correcto:"), 4, 0);
        l->addWidget(Edit_ftp_ultimo_envio, 4, 1, 1, 2);
        l->addWidget(labelFor(g, "Edit_ftp_ultimo_fallo", "último fallo:"), 5, 0);
        l->addWidget(Edit_ftp_ultimo_fallo, 5, 1, 1, 2);
    }

    // ---- "Remoto"
    {
        QWidget *t = TabSheet4;
        auto *top = new QWidget(t);
        top->setObjectName(QStringLiteral("Panel_remoto"));
        auto *tl = tabGrid(t, 4, 4, 4, 8);
        tl->addWidget(top, 0, 0, 1, 2);
        auto *l = grid(top);
        Edit_hor2 = edit(top, "Edit_hor2");
        Edit_min2 = edit(top, "Edit_min2");
        Edit_seg2 = edit(top, "Edit_seg2");
        for (QLineEdit *e : { Edit_hor2, Edit_min2, Edit_seg2 })
            e->setMaximumWidth(32);
        auto *clock = new QHBoxLayout;
        clock->addWidget(labelFor(top, "Edit_hor2", "hora:"));
        clock->addWidget(Edit_hor2);
        clock->addWidget(Edit_min2);
        clock->addWidget(Edit_seg2);
        clock->addStretch();
        l->addLayout(clock, 0, 0);
        Button_ft_abrir = button(top, "Button_ft_abrir", "abrir USB-FTDI");
        Button_ft_pechar = button(top, "Button_ft_pechar", "pechar USB-FTDI");
        Button_serie_copiar = button(top, "Button_serie_copiar", "copiar a mensaxe");
        Button_serie_clear = button(top, "Button_serie_clear", "borrar pantalla");
        l->addWidget(Button_ft_abrir, 0, 1);
        l->addWidget(Button_ft_pechar, 0, 2);
        l->addWidget(Button_serie_copiar, 0, 3);
        l->addWidget(Button_serie_clear, 0, 4);

        Edit_serie_nome_ficheiro = edit(top, "Edit_serie_nome_ficheiro");
        auto *file = new QHBoxLayout;
        file->addWidget(labelFor(top, "Edit_serie_nome_ficheiro", "ficheiro:"));
        file->addWidget(Edit_serie_nome_ficheiro);
        l->addLayout(file, 1, 0, 1, 2);
        Edit_datos_intervalo_min = edit(top, "Edit_datos_intervalo_min");
        Edit_datos_intervalo_min->setMaximumWidth(40);
        auto *interval = new QHBoxLayout;
        interval->addWidget(
            labelFor(top, "Edit_datos_intervalo_min", "Intervalo almacenamento datos (minutos):"));
        interval->addWidget(Edit_datos_intervalo_min);
        l->addLayout(interval, 1, 2, 1, 3);

        Edit_numchar = edit(top, "Edit_numchar", "Edit_numchar");
        Edit_numchar->setMaximumWidth(90);
        auto *count = new QHBoxLayout;
        count->addWidget(labelFor(top, "Edit_numchar", "ndatos"));
        count->addWidget(Edit_numchar);
        count->addStretch();
        l->addLayout(count, 2, 0);
        CheckBox_modo_simulado = checkBox(top, "CheckBox_modo_simulado", "Recepción simulada");
        l->addWidget(CheckBox_modo_simulado, 2, 1, 1, 2, Qt::AlignLeft);
        Edit_serie = edit(top, "Edit_serie", "Edit_serie");
        l->addWidget(Edit_serie, 3, 0, 1, 5);
        Edit_base_datos_central = edit(top, "Edit_base_datos_central");
        Edit_base_datos_central->setEchoMode(QLineEdit::Password);
        Edit_base_datos_central->setToolTip(
            u("postgresql://usuario:contrasinal@servidor:5432/base?sslmode=verify-full"));
        auto *central = new QHBoxLayout;
        central->addWidget(labelFor(top, "Edit_base_datos_central", "base de datos central:"));
        central->addWidget(Edit_base_datos_central, 1);
        l->addLayout(central, 4, 0, 1, 5);
        Label_central_estado = label(top, QStringLiteral("Label_central_estado"), "");
        Label_central_estado->setWordWrap(true);
        l->addWidget(Label_central_estado, 5, 0, 1, 5);

        SG_serie = table(t, "SG_serie");
        SG_serie->horizontalHeader()->setStretchLastSection(true);
        Memo_serie = memo(t, "Memo_serie", true);
        tl->addWidget(label(t, QStringLiteral("Label_lista_datos"), "Lista datos recibidos", SG_serie), 1, 0);
        tl->addWidget(label(t, QStringLiteral("Label_pendentes_correo"), "Datos pendentes correo"), 1, 1);
        tl->addWidget(SG_serie, 2, 0);
        tl->addWidget(Memo_serie, 2, 1);
        tl->setRowStretch(2, 1);
        tl->setColumnStretch(0, 1);
        tl->setColumnStretch(1, 1);
    }

    // ---- "Web"
    {
        QWidget *t = TabSheet5;
        auto *panel = new QWidget(t);
        panel->setObjectName(QStringLiteral("Panel_web"));
        auto *tl = tabGrid(t, 16, 16, 16, 16);
        tl->addWidget(panel, 0, 0);
        // The fields widen with the window; the rest of the tab stays empty.
        tl->setRowStretch(1, 1);
        auto *l = grid(panel);
        CheckBox_http_activo = checkBox(panel, "CheckBox_http_activo", "Servidor activo:");
        Button_actualiza_htm = button(panel, "Button_actualiza_htm", "actualizar ficheiro local");
        Edit_http_fonte = edit(panel, "Edit_http_fonte");
        Edit_http_destino = edit(panel, "Edit_http_destino", "Edit_http_destino");
        Edit_http_ruta = edit(panel, "Edit_http_ruta", "Edit_http_ruta");
        l->addWidget(CheckBox_http_activo, 0, 0, 1, 2, Qt::AlignLeft);
        l->addWidget(Button_actualiza_htm, 0, 2);
        l->addWidget(labelFor(panel, "Edit_http_fonte", "ficheiro fonte:"), 1, 0);
        l->addWidget(Edit_http_fonte, 1, 1, 1, 2);
        l->addWidget(labelFor(panel, "Edit_http_destino", "ficheiro destino:"), 2, 0);
        l->addWidget(Edit_http_destino, 2, 1, 1, 2);
        l->addWidget(labelFor(panel, "Edit_http_ruta", "ruta local:"), 3, 0);
        l->addWidget(Edit_http_ruta, 3, 1, 1, 2);
        // What the server is doing, or why it could not open its port.
        Label_http_estado = label(panel, QStringLiteral("Label_http_estado"), "");
        Label_http_estado->setWordWrap(true);
        l->addWidget(Label_http_estado, 4, 0, 1, 3);
        l->setColumnStretch(1, 1);
    }

    // ---- "Excel"
    {
        QWidget *t = TabSheet6;
        auto *panel = new QWidget(t);
        panel->setObjectName(QStringLiteral("Panel_excel"));
        auto *tl = tabGrid(t, 16, 16, 16, 16);
        tl->addWidget(panel, 0, 0);
        // The fields widen with the window; the rest of the tab stays empty.
        tl->setRowStretch(1, 1);
        auto *l = grid(panel);
        Edit_excel_ruta_ficheiro = edit(panel, "Edit_excel_ruta_ficheiro");
        Edit_excel_nome_ficheiro = edit(panel, "Edit_excel_nome_ficheiro");
        CheckBox_excel_activo = checkBox(panel, "CheckBox_excel_activo", "activar Excel");
        Button_excel_actualizar = button(panel, "Button_excel_actualizar", "actualizar");
        l->addWidget(labelFor(panel, "Edit_excel_ruta_ficheiro", "ruta ficheiro"), 0, 0);
        l->addWidget(Edit_excel_ruta_ficheiro, 0, 1, 1, 2);
        l->addWidget(labelFor(panel, "Edit_excel_nome_ficheiro", "nome ficheiro"), 1, 0);
        l->addWidget(Edit_excel_nome_ficheiro, 1, 1, 1, 2);
        l->addWidget(CheckBox_excel_activo, 2, 0, 1, 2, Qt::AlignLeft);
        l->addWidget(Button_excel_actualizar, 2, 2);
        // What the last workbook call did, or why it failed.
        Label_excel_estado = label(panel, QStringLiteral("Label_excel_estado"), "");
        Label_excel_estado->setWordWrap(true);
        Label_excel_estado->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->addWidget(Label_excel_estado, 3, 0, 1, 3);
        l->setRowStretch(3, 1);
        l->setColumnStretch(1, 1);
    }

    // ---- "Vídeo"
    {
        QWidget *t = TabSheet7;
        auto *panel = new QWidget(t);
        panel->setObjectName(QStringLiteral("Panel_video"));
        panel->setFixedWidth(288);
        auto *tl = tabGrid(t, 8, 8, 16, 8);
        tl->addWidget(panel, 0, 0, 3, 1);
        auto *l = grid(panel);
        Edit_video = edit(panel, "Edit_video");
        Edit_audio = edit(panel, "Edit_audio");
        cbVModes = new QComboBox(panel);
        cbVModes->setObjectName(QStringLiteral("cbVModes"));
        cbAModes = new QComboBox(panel);
        cbAModes->setObjectName(QStringLiteral("cbAModes"));
        int row = 0;
        l->addWidget(labelFor(panel, "Edit_video", "Dispositivo Vídeo"), row, 0, 1, 2);
        l->addWidget(Edit_video, ++row, 0, 1, 2);
        l->addWidget(labelFor(panel, "Edit_audio", "Dispositivo Audio"), ++row, 0, 1, 2);
        l->addWidget(Edit_audio, ++row, 0, 1, 2);
        l->addWidget(label(panel, QStringLiteral("Label_VModes"), "Modo Vídeo", cbVModes), ++row, 0, 1, 2);
        l->addWidget(cbVModes, ++row, 0, 1, 2);
        l->addWidget(label(panel, QStringLiteral("Label_AModes"), "Modo Audio", cbAModes), ++row, 0, 1, 2);
        l->addWidget(cbAModes, ++row, 0, 1, 2);
        Button_inicializa_video = button(panel, "Button_inicializa_video", "Inicializar");
        Button_previsualiza_video = button(panel, "Button_previsualiza_video", "Inicio vivo");
        Button_captura_video = button(panel, "Button_captura_video", "Captura");
        Button_fin_previsualiza_video = button(panel, "Button_fin_previsualiza_video", "Fin vivo");
        Button_configura_video = button(panel, "Button_configura_video", "Configurar");
        Button_finaliza_video = button(panel, "Button_finaliza_video", "Finalizar");
        Button_actualiza_webcam = button(panel, "Button_actualiza_webcam", "actualizar webcam");
        ++row;
        l->addWidget(Button_inicializa_video, row, 0);
        l->addWidget(Button_previsualiza_video, row, 1);
        ++row;
        l->addWidget(Button_captura_video, row, 0);
        l->addWidget(Button_fin_previsualiza_video, row, 1);
        ++row;
        l->addWidget(Button_configura_video, row, 0);
        l->addWidget(Button_finaliza_video, row, 1);
        l->addWidget(Button_actualiza_webcam, ++row, 0, 1, 2);
        lbDialogs = new QListWidget(panel);
        lbDialogs->setObjectName(QStringLiteral("lbDialogs"));
        l->addWidget(label(panel, QStringLiteral("Label_lbDialogs"), "Ventás", lbDialogs), ++row, 0, 1, 2);
        l->addWidget(lbDialogs, ++row, 0, 1, 2);
        l->setRowStretch(row, 1);

        // The capture layer's preview goes inside this area.
        VideoCapture = new QFrame(t);
        VideoCapture->setObjectName(QStringLiteral("VideoCapture"));
        VideoCapture->setMinimumSize(320, 240);
        VideoCapture->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The design leaves a band above the preview.
        tl->setRowMinimumHeight(0, 56);
        tl->addWidget(VideoCapture, 1, 1);
        tl->setRowStretch(1, 1);
        tl->setColumnStretch(1, 1);
        static_cast<QFrame *>(VideoCapture)->setFrameShape(QFrame::Box);
        VideoCapture->setAutoFillBackground(true);
        QPalette pal = VideoCapture->palette();
        pal.setColor(QPalette::Window, Qt::black);
        VideoCapture->setPalette(pal);

        // Says when no camera was found; the design's own fields stay as they were.
        Label_video_estado = label(t, QStringLiteral("Label_video_estado"), "");
        Label_video_estado->setWordWrap(true);
        Label_video_estado->setMinimumHeight(40);
        Label_video_estado->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        tl->addWidget(Label_video_estado, 2, 1);
    }

    // ---- "Estadísticas"
    {
        QWidget *t = TabSheet8;
        auto *tl = tabGrid(t, 48, 8, 48, 8);
        auto *g = group(t, "GroupBox_maxmin", "  Máximas e mínimas diarias  ");
        tl->addWidget(g, 0, 0);
        auto *l = grid(g);
        l->setVerticalSpacing(3);
        struct F {
            QLineEdit **field;
            const char *name, *caption;
        } settings[] = {
            { &Edit_maxmin_ini, "Edit_maxmin_ini", "Hora inicio diario (hh:mm):" },
            { &Edit_maxmin_int, "Edit_maxmin_int", "Tempo medida (hh:mm):" },
            { &Edit_maxmin_fallo, "Edit_maxmin_fallo", "Tempo máximo de fallo (hh:mm):" },
            { &Edit_maxmin_ndatos, "Edit_maxmin_ndatos", "Número mínimo datos por intervalo:" },
            { &Edit_maxmin_dataact, "Edit_maxmin_dataact", "data inicio actual:" },
            { &Edit_maxmin_falloact, "Edit_maxmin_falloact", "tempo de fallo actual (hh:mm):" },
            { &Edit_maxmin_ndatosact, "Edit_maxmin_ndatosact", "número de datos actual:" },
            { &Edit_maxmin_activo, "Edit_maxmin_activo", "Intervalo activo (1=si):" },
        };
        int i = 0;
        for (const F &f : settings) {
            *f.field = edit(g, f.name);
            l->addWidget(labelFor(g, f.name, f.caption), i / 2, (i % 2) * 2);
            l->addWidget(*f.field, i / 2, (i % 2) * 2 + 1);
            ++i;
        }
        // The window and the extremes, in a grid of their own so that the long
        // labels above do not squeeze the date fields.
        auto *lower = new QGridLayout;
        lower->setHorizontalSpacing(6);
        lower->setVerticalSpacing(3);
        l->addLayout(lower, 4, 0, 1, 4);
        Edit_maxmin_tini = edit(g, "Edit_maxmin_tini");
        Edit_maxmin_tfin = edit(g, "Edit_maxmin_tfin");
        int row = 0;
        lower->addWidget(labelFor(g, "Edit_maxmin_tini", "de:"), row, 0, Qt::AlignRight);
        lower->addWidget(Edit_maxmin_tini, row, 1, 1, 2);
        lower->addWidget(labelFor(g, "Edit_maxmin_tfin", "ata:"), row, 3, Qt::AlignRight);
        lower->addWidget(Edit_maxmin_tfin, row, 4);
        ++row;
        lower->addWidget(
            label(g, QStringLiteral("Label_data_hora"), "DATA/HORA"), row, 2, 1, 3, Qt::AlignHCenter);
        struct E {
            QLineEdit **value, **time;
            const char *name, *timeName, *caption;
        } extremes[] = {
            { &Edit_maxmin_tempmin, &Edit_maxmin_ttempmin, "Edit_maxmin_tempmin", "Edit_maxmin_ttempmin",
                "temperatura mínima actual:" },
            { &Edit_maxmin_tempmax, &Edit_maxmin_ttempmax, "Edit_maxmin_tempmax", "Edit_maxmin_ttempmax",
                "temperatura máxima actual:" },
            { &Edit_maxmin_hummin, &Edit_maxmin_thummin, "Edit_maxmin_hummin", "Edit_maxmin_thummin",
                "humidade mínima actual:" },
            { &Edit_maxmin_hummax, &Edit_maxmin_thummax, "Edit_maxmin_hummax", "Edit_maxmin_thummax",
                "humidade máxima actual:" },
        };
        for (const E &e : extremes) {
            ++row;
            *e.value = edit(g, e.name);
            *e.time = edit(g, e.timeName);
            lower->addWidget(labelFor(g, e.name, e.caption), row, 0);
            lower->addWidget(*e.value, row, 1);
            lower->addWidget(*e.time, row, 2, 1, 3);
        }
        lower->setColumnStretch(1, 2);
        lower->setColumnStretch(2, 1);
        lower->setColumnStretch(4, 3);
        l->setColumnStretch(1, 1);
        l->setColumnStretch(3, 1);

        SG_maxmin = table(t, "SG_maxmin");
        SG_maxmin->setMinimumHeight(120);
        tl->addWidget(SG_maxmin, 1, 0);
        tl->setRowStretch(1, 1);
        SG_maxmin->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        SG_maxmin->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }

    // ---- "Gráficas"
    {
        QWidget *t = TabSheet9;
        auto *tl = tabGrid(t, 8, 8, 8, 8);
        ComboBox_grafica_magnitude = new QComboBox(t);
        ComboBox_grafica_magnitude->setObjectName(QStringLiteral("ComboBox_grafica_magnitude"));
        for (const char *q : { "temperatura", "humidade", "presión", "radiación solar", "choiva", "vento" })
            ComboBox_grafica_magnitude->addItem(u(q));
        ComboBox_grafica_magnitude->setMinimumWidth(161);
        ComboBox_grafica_periodo = new QComboBox(t);
        ComboBox_grafica_periodo->setObjectName(QStringLiteral("ComboBox_grafica_periodo"));
        for (const char *s : { "24 horas", "7 días", "30 días", "365 días" })
            ComboBox_grafica_periodo->addItem(u(s));
        ComboBox_grafica_periodo->setMinimumWidth(121);
        auto *lq
            = label(t, QStringLiteral("Label_grafica_magnitude"), "magnitude:", ComboBox_grafica_magnitude);
        auto *ls = label(t, QStringLiteral("Label_grafica_periodo"), "período:", ComboBox_grafica_periodo);
        auto *choice = new QHBoxLayout;
        choice->addWidget(lq);
        choice->addWidget(ComboBox_grafica_magnitude);
        choice->addSpacing(16);
        choice->addWidget(ls);
        choice->addWidget(ComboBox_grafica_periodo);
        choice->addStretch(1);
        tl->addLayout(choice, 0, 0);

        Image_grafica = new QLabel(t);
        Image_grafica->setObjectName(QStringLiteral("Image_grafica"));
        Image_grafica->setMinimumSize(320, 160);
        Image_grafica->setFrameShape(QFrame::Box);
        Image_grafica->setAlignment(Qt::AlignCenter);
        tl->addWidget(Image_grafica, 1, 0);
        tl->setRowStretch(1, 1);

        auto *g = group(t, "GroupBox_grafica_extremos", "  Extremos do mes e do ano  ");
        tl->addWidget(g, 2, 0);
        auto *l = grid(g);
        l->addWidget(label(g, QStringLiteral("Label_grafica_mes"), "mes"), 0, 1, 1, 2, Qt::AlignHCenter);
        l->addWidget(label(g, QStringLiteral("Label_grafica_ano"), "ano"), 0, 3, 1, 2, Qt::AlignHCenter);
        struct R {
            const char *caption;
            QLineEdit **month, **monthAt, **year, **yearAt;
            const char *monthName, *monthAtName, *yearName, *yearAtName;
        } rows[] = {
            { "temperatura máxima:", &Edit_grafica_mes_tempmax, &Edit_grafica_mes_ttempmax,
                &Edit_grafica_ano_tempmax, &Edit_grafica_ano_ttempmax, "Edit_grafica_mes_tempmax",
                "Edit_grafica_mes_ttempmax", "Edit_grafica_ano_tempmax", "Edit_grafica_ano_ttempmax" },
            { "temperatura mínima:", &Edit_grafica_mes_tempmin, &Edit_grafica_mes_ttempmin,
                &Edit_grafica_ano_tempmin, &Edit_grafica_ano_ttempmin, "Edit_grafica_mes_tempmin",
                "Edit_grafica_mes_ttempmin", "Edit_grafica_ano_tempmin", "Edit_grafica_ano_ttempmin" },
            { "choiva total (mm):", &Edit_grafica_mes_choiva, nullptr, &Edit_grafica_ano_choiva, nullptr,
                "Edit_grafica_mes_choiva", nullptr, "Edit_grafica_ano_choiva", nullptr },
        };
        int row = 1;
        for (const R &r : rows) {
            *r.month = edit(g, r.monthName);
            *r.year = edit(g, r.yearName);
            l->addWidget(labelFor(g, r.monthName, r.caption), row, 0);
            l->addWidget(*r.month, row, 1);
            l->addWidget(*r.year, row, 3);
            if (r.monthAt) {
                *r.monthAt = edit(g, r.monthAtName);
                *r.yearAt = edit(g, r.yearAtName);
                l->addWidget(*r.monthAt, row, 2);
                l->addWidget(*r.yearAt, row, 4);
            }
            ++row;
        }
        for (QLineEdit *e : g->findChildren<QLineEdit *>())
            e->setReadOnly(true);
        l->setColumnStretch(1, 1);
        l->setColumnStretch(2, 2);
        l->setColumnStretch(3, 1);
        l->setColumnStretch(4, 2);
    }

    // The clock runs from the start. Timer_correo and Timer_camara belong to the
    // mail report and the webcam, which pace their own steps.
    Timer_reloxo = timer(window, "Timer_reloxo", 1000, true);
}

} // namespace orvalla
